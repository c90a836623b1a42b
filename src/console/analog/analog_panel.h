#pragma once

class Form1;

// Reply step: raw values and calibrated results of the eight analog
// channels, from a whole status block.
void show_analog(Form1& form);
