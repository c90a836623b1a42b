#pragma once

class Form1;

// The switch panel (one row of buttons per switch, all on, all off, status
// query) and the four switch buttons of the timer group.
void wire_switches(Form1& form);

// Sends the command letter in lsstring for the switch lsanb.
void fan(Form1& form);

// Reply step: switch states, input indicators, temperature and humidity.
void show_switch_status(Form1& form);
