/*
 * Asks the operator which fields a test plan leaves unchecked, how wide its ranges are and whether
 * unanswered requests are dropped. The constructor fills the controls from the given choices,
 * choices() builds a new set from the controls, and ask_plan_choices() runs the dialog between the
 * two. Check boxes and ranges are matched to their fields by position alone, so the order in which
 * they are made must agree with the order in which they are read.
 */
#include "console/journal/plan_choices_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The operator's words for journal::ignorable_fields(), in its order.
const QStringList& field_captions()
{
    // Built on the first call and kept, so the returned reference stays good.
    static const QStringList captions = {QStringLiteral("开关"), QStringLiteral("输入"),   QStringLiteral("温度"),
                                         QStringLiteral("湿度"), QStringLiteral("模拟量"), QStringLiteral("空调"),
                                         QStringLiteral("定时")};
    return captions;
}

} // namespace

bool ask_plan_choices(QWidget* parent, journal::PlanChoices& choices)
{
    PlanChoicesDialog dialog(choices, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written only after OK: on cancel the caller's choices stay untouched.
    choices = dialog.choices();
    return true;
}

PlanChoicesDialog::PlanChoicesDialog(const journal::PlanChoices& choices, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("planChoices"));
    setWindowTitle(QStringLiteral("导出为测试计划"));
    setAccessibleName(windowTitle());

    auto* ignored = new QGroupBox(QStringLiteral("不检查"), this);
    auto* ignoredGrid = new QGridLayout;
    const QStringList fields = journal::ignorable_fields();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // value(i) gives an empty text past the end of the list, so a field without a caption gets
        // a box without words rather than a failed index.
        auto* box = new QCheckBox(field_captions().value(i), ignored);
        box->setObjectName(QStringLiteral("planIgnore_") + fields[i]);
        box->setAccessibleName(QStringLiteral("不检查") + box->text());
        box->setChecked(choices.ignore.contains(fields[i]));
        // Four boxes to a row: the sixth, i = 5, goes to row 1, column 1.
        ignoredGrid->addWidget(box, static_cast<int>(i / 4), static_cast<int>(i % 4));
        // Appended in the order of the fields, which choices() relies on to name a box by its
        // index.
        m_ignore << box;
    }
    ignored->setLayout(ignoredGrid);

    auto* ranges = new QGroupBox(QStringLiteral("范围（所见值的±）"), this);
    auto* rangeForm = new QFormLayout;
    // One row for each element of m_ranges, in the order choices() reads them: temperature,
    // humidity, channels.
    const struct {
        const char* field;
        const char* caption;
        const char* unit;
        journal::Tolerance given;
    } rows[] = {{"temperature", "温度", "度", choices.temperature},
                {"humidity", "湿度", "点", choices.humidity},
                {"channels", "模拟量", "绝对值", choices.channels}};
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        Range& r = m_ranges[i];
        const QString field = QLatin1String(rows[i].field);
        r.amount = new QDoubleSpinBox(ranges);
        r.amount->setObjectName(QStringLiteral("planTolerance_") + field);
        r.amount->setAccessibleName(QString::fromUtf8(rows[i].caption) + QStringLiteral("范围"));
        // Range and decimals are set before the value, which is clamped and rounded to them: under
        // the default maximum of 99.99, an amount of 250 would be cut.
        r.amount->setRange(0, 100000);
        r.amount->setDecimals(2);
        r.unit = new QComboBox(ranges);
        r.unit->setObjectName(QStringLiteral("planToleranceUnit_") + field);
        r.unit->setAccessibleName(QString::fromUtf8(rows[i].caption) + QStringLiteral("范围的单位"));
        r.unit->addItem(QString::fromUtf8(rows[i].unit));
        r.unit->addItem(QStringLiteral("%"));
        // One amount or the other: a percentage when it has one.
        const bool percent = rows[i].given.percent > 0;
        r.unit->setCurrentIndex(percent ? 1 : 0);
        // Given both an absolute 2 and 5 percent, the dialog shows 5 %, and the 2 is gone once it
        // is accepted.
        r.amount->setValue(percent ? rows[i].given.percent : rows[i].given.absolute);
        auto* row = new QHBoxLayout;
        row->addWidget(r.amount, 1);
        row->addWidget(r.unit);
        rangeForm->addRow(QString::fromUtf8(rows[i].caption), row);
    }
    ranges->setLayout(rangeForm);

    m_dropUnanswered = new QCheckBox(QStringLiteral("略去未应答的请求（否则其步骤期望无应答）"), this);
    m_dropUnanswered->setObjectName(QStringLiteral("planDropUnanswered"));
    m_dropUnanswered->setAccessibleName(m_dropUnanswered->text());
    m_dropUnanswered->setChecked(choices.dropUnanswered);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    const struct {
        QDialogButtonBox::StandardButton which;
        const char* name;
        const char* text;
    } named[] = {{QDialogButtonBox::Ok, "planChoicesOk", "导出…"},
                 {QDialogButtonBox::Cancel, "planChoicesCancel", "取消"}};
    for (const auto& n : named) {
        // Not null, since both buttons were asked for when the box was made.
        QPushButton* b = buttons->button(n.which);
        b->setObjectName(QLatin1String(n.name));
        b->setText(QString::fromUtf8(n.text));
        b->setAccessibleName(b->text());
    }
    // accept() and reject() end exec() with the result that ask_plan_choices() tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ignored);
    layout->addWidget(ranges);
    layout->addWidget(m_dropUnanswered);
    layout->addWidget(buttons);
}

journal::PlanChoices PlanChoicesDialog::choices() const
{
    // Starts from a default PlanChoices and not from the one the dialog was given, so only what
    // the controls show is carried over.
    journal::PlanChoices c;
    const QStringList fields = journal::ignorable_fields();
    for (qsizetype i = 0; i < m_ignore.size(); ++i) {
        if (m_ignore[i]->isChecked())
            c.ignore.insert(fields[i]);
    }
    auto taken = [](const Range& r) {
        const double v = r.amount->value();
        // Index 1 is the percent sign, and a Tolerance takes the absolute amount first: 5 with %
        // gives {0, 5}, otherwise {5, 0}. A percentage of 0 gives {0, 0}, which the dialog next
        // opens in the absolute unit.
        return r.unit->currentIndex() == 1 ? journal::Tolerance{0, v} : journal::Tolerance{v, 0};
    };
    c.temperature = taken(m_ranges[0]);
    c.humidity = taken(m_ranges[1]);
    c.channels = taken(m_ranges[2]);
    c.dropUnanswered = m_dropUnanswered->isChecked();
    return c;
}
