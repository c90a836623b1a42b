/*
 * Loads Qt's Chinese catalogue from Qt's translations directory and installs it in the
 * application; if either step fails, the translator is deleted and null returned.
 */
#include "console/window/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QTranslator* install_qt_translations(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    // qt_zh_CN takes in qtbase_zh_CN and the other modules' catalogues.
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}
