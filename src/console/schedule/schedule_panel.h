#pragma once

class Form1;

// The timer group's schedule controls: day buttons, switch options, slot
// check boxes, query, write, copy, paste and initialise.
void wire_schedule(Form1& form);

// Reply step: shows day wk of the schedule a reply brought, when it is a
// whole schedule.
void show_schedule_reply(Form1& form);
