#pragma once

class QStyle;
class QWidget;

inline constexpr char kWindowFontFamily[] = "WenQuanYi Micro Hei";
inline constexpr int kWindowFontPixels = 10;

// The window's fixed size and font.
void apply_window_style(QWidget* window);

// The style of the option buttons and check boxes: the application's, with
// a small gap beside the indicator so that the narrow switch options "1" to
// "8" show their digit.
QStyle* indicator_style();
