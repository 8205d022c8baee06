#pragma once

struct Form;

// Cyclic reading on Timer2 with the polling counter.
namespace measure {

// "循环": resets both counters, checks the period, starts the timer.
void cmdOneM_Click(Form &f);
// "停止": stops the timer and nothing else.
void cmdStopOnce_Click(Form &f);
void Timer2_Timer(Form &f);

} // namespace measure
