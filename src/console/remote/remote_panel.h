#pragma once

class Form1;

// Television and air-conditioner keys and the room options.
void wire_remote(Form1& form);

// Reply step: the air-conditioner state in the caption of its group.
void show_ac_state(Form1& form);
