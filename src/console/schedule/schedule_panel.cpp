#include "console/schedule/schedule_panel.h"

#include "console/window/form1.h"

void wire_schedule(Form1&) {}

void show_schedule_reply(Form1&) {}
