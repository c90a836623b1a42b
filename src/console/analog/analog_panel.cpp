#include "console/analog/analog_panel.h"

#include "console/analog/analog.h"
#include "console/window/form1.h"

#include <QLineEdit>

void show_analog(Form1& f)
{
    const QStringList raws = analog::raw_values(f.state.wb);
    if (raws.isEmpty())
        return;
    for (std::size_t k = 0; k < f.Textadda.size(); ++k) {
        f.Textadda[k]->setText(raws[static_cast<qsizetype>(k)]);
        // A channel whose boxes do not read as numbers keeps its last result.
        if (const std::optional<QString> result =
                analog::channel_result(f.Textadda[k]->text(), f.Textcs[k]->text(), f.Textbl[k]->text()))
            f.Textjg[k]->setText(*result);
    }
}
