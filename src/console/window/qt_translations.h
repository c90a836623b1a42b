#pragma once

class QCoreApplication;
class QTranslator;

// Qt's own Chinese texts (the standard context menus, the file dialogs), so
// that they speak the window's language whatever the system's locale.
// Returns the translator installed (owned by app), or null when Qt's
// translations are missing.
QTranslator* install_qt_translations(QCoreApplication& app);
