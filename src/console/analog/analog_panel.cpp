#include "console/analog/analog_panel.h"

#include "console/window/form1.h"

void show_analog(Form1&) {}
