#pragma once

#include "journal/plan_choices.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

// Asks for the choices of a plan export, starting from those given; false
// when the operator cancels.
using PlanChoicesAsker = std::function<bool(QWidget* parent, journal::PlanChoices& choices)>;
// The production asker: the dialog below, modal.
bool ask_plan_choices(QWidget* parent, journal::PlanChoices& choices);

// "导出为测试计划": what the plan expects nothing of, the ranges around the
// temperature, humidity and channels seen, and whether requests without a
// reply become steps.
class PlanChoicesDialog final : public QDialog {
    Q_OBJECT
public:
    explicit PlanChoicesDialog(const journal::PlanChoices& choices, QWidget* parent = nullptr);

    journal::PlanChoices choices() const;

private:
    struct Range {
        QDoubleSpinBox* amount;
        QComboBox* unit; // absolute or %
    };
    QList<QCheckBox*> m_ignore; // in the order of journal::ignorable_fields()
    std::array<Range, 3> m_ranges{}; // temperature, humidity, channels
    QCheckBox* m_dropUnanswered;
};
