#include "console/remote/remote_panel.h"

#include "console/window/form1.h"

void wire_remote(Form1&) {}

void show_ac_state(Form1&) {}
