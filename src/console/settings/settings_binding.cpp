#include "console/settings/settings_binding.h"

#include "console/settings/settings_store.h"
#include "console/window/form1.h"

#include <QLineEdit>
#include <QObject>

namespace {

void keep(Form1& form, QLineEdit* box, const QString& file)
{
    QObject::connect(box, &QLineEdit::textChanged, &form,
                     [&form, file](const QString& text) { form.settings().save(file, text); });
}

QString load(Form1& form, const QString& file, settings::ValueKind kind)
{
    return form.settings().load(file, kind).value_or(QString());
}

} // namespace

void bind_settings(Form1& form)
{
    keep(form, form.idtext, settings::kAccountFile);
    keep(form, form.kytext, settings::kPasswordFile);
    // The server address and port reopen the link before they are stored.
    for (QLineEdit* link : {form.seriptext, form.serprotext}) {
        const QString file = link == form.seriptext ? settings::kServerFile : settings::kPortFile;
        QObject::connect(link, &QLineEdit::textChanged, &form, [&form, file](const QString& text) {
            form.reopen_link();
            form.settings().save(file, text);
        });
    }
    for (int k = 0; k < settings::kChannelCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        keep(form, form.Textcs[i], settings::offset_file(k));
        keep(form, form.Textbl[i], settings::ratio_file(k));
        keep(form, form.Textadname[i], settings::name_file(k));
    }
}

void load_settings(Form1& form)
{
    using settings::ValueKind;
    const QList<settings::SettingKey> keys = settings::all_keys(form.default_server());
    auto empty_default = [&keys](const QString& file) {
        for (const settings::SettingKey& key : keys) {
            if (key.file == file)
                return key.emptyDefault;
        }
        return QString();
    };
    auto fill_if_empty = [&](QLineEdit* box, const QString& file) {
        if (box->text().isEmpty())
            box->setText(empty_default(file));
    };

    FormState& s = form.state;
    for (int k = 0; k < settings::kChannelCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        s.cs = load(form, settings::offset_file(k), ValueKind::General);
        form.Textcs[i]->setText(s.cs);
        s.cs = load(form, settings::ratio_file(k), ValueKind::General);
        form.Textbl[i]->setText(s.cs);
        fill_if_empty(form.Textbl[i], settings::ratio_file(k));
        fill_if_empty(form.Textcs[i], settings::offset_file(k));
        s.cs = load(form, settings::name_file(k), ValueKind::General);
        form.Textadname[i]->setText(s.cs);
        fill_if_empty(form.Textadname[i], settings::name_file(k));
    }
    s.id = load(form, settings::kAccountFile, ValueKind::Text);
    form.idtext->setText(s.id);
    s.ky = load(form, settings::kPasswordFile, ValueKind::Text);
    form.kytext->setText(s.ky);
    s.cs = load(form, settings::kServerFile, ValueKind::Text);
    form.seriptext->setText(s.cs.isEmpty() ? empty_default(settings::kServerFile) : s.cs);
    s.cs = load(form, settings::kPortFile, ValueKind::Text);
    form.serprotext->setText(s.cs.isEmpty() ? empty_default(settings::kPortFile) : s.cs);
}
