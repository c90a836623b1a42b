#pragma once

class Form1;

// The 28 boxes that mirror a settings file: each change of a box's text
// rewrites its file (the server address and port reopen the link first).
void bind_settings(Form1& form);

// Start-up: the stored values into their boxes, with the defaults for empty
// ones, in the order offsets/ratios/names of each channel, account, password,
// server address, port.
void load_settings(Form1& form);
