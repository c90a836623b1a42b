#include "console/settings/settings_binding.h"

#include "console/settings/settings_store.h"
#include "console/window/form1.h"

#include <QLineEdit>
#include <QObject>

#include <memory>

namespace {

// Saves a box's text into its file; a file that cannot be written is told to
// the operator once, until it can be written again.
class Saver {
public:
    explicit Saver(Form1& form) : m_form(form) { }

    void save(const QString& file, const QString& text)
    {
        if (m_form.settings_store().save(file, text)) {
            m_failed.remove(file);
            return;
        }
        if (m_failed.contains(file))
            return;
        m_failed.insert(file);
        m_form.report_problem(QObject::tr("设置无法保存：%1").arg(m_form.settings_store().last_error()));
    }

private:
    Form1& m_form;
    QSet<QString> m_failed;
};

void keep(Form1& form, const std::shared_ptr<Saver>& saver, QLineEdit* box, const QString& file)
{
    QObject::connect(box, &QLineEdit::textChanged, &form,
                     [saver, file](const QString& text) { saver->save(file, text); });
}

QString load(Form1& form, const QString& file, settings::ValueKind kind)
{
    const std::optional<QString> value = form.settings_store().load(file, kind);
    if (!value) {
        form.report_problem(QObject::tr("设置无法读取：%1").arg(form.settings_store().last_error()));
        return {};
    }
    return *value;
}

} // namespace

void bind_settings(Form1& form)
{
    auto saver = std::make_shared<Saver>(form);
    keep(form, saver, form.idtext, settings::kAccountFile);
    keep(form, saver, form.kytext, settings::kPasswordFile);
    // The server address and port reopen the link before they are stored.
    for (QLineEdit* link : {form.seriptext, form.serprotext}) {
        const QString file = link == form.seriptext ? settings::kServerFile : settings::kPortFile;
        QObject::connect(link, &QLineEdit::textChanged, &form, [&form, saver, file](const QString& text) {
            form.reopen_link();
            saver->save(file, text);
        });
    }
    for (int k = 0; k < settings::kChannelCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        keep(form, saver, form.Textcs[i], settings::offset_file(k));
        keep(form, saver, form.Textbl[i], settings::ratio_file(k));
        keep(form, saver, form.Textadname[i], settings::name_file(k));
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
