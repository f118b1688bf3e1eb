#pragma once
// Behind the main window's rows, for the tests and benchmarks that need more
// than a person sees: the player cursors (to seat a row or hold a record the
// way another copy would) and the race's timer (to tick by hand).

#include "app/form1.h"

struct Form1Probe {
    static TTable &table(TForm1 &form, int player) { return player == 1 ? form.Table1 : form.Table2; }
    static PacedTimer &timer(TForm1 &form) { return form.Timer1; }
    static PlayerSeat &seat(TForm1 &form, int player) { return player == 1 ? form.m_seat1 : form.m_seat2; }
};
