#pragma once

#include "console/trend/trend_chart.h"

#include <QObject>

// The trend window's chart, drawn with Qt Charts.
class TrendChartPlugin final : public QObject, public TrendChartFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TrendChartFactory_iid)
    Q_INTERFACES(TrendChartFactory)
public:
    TrendChart* create(TrendChartSource source, QWidget* parent) override;
};
