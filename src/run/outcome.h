#pragma once
// What became of one task's transfer: the one answer an executor gives the runner, which
// turns it into the reports the window sees (a broken link once, then the task's outcome).
namespace tarnvik {

enum class Outcome {
  Done,             // the file arrived (or a leftover was finished and there was no other)
  Failed,           // it did not; the reason is in the log
  LinkBroken,       // the connection broke in the middle of the transfer
  Stopped,          // the stop request ended it
  NothingToUpdate,  // the update task found no package newer than this program
};

inline bool Arrived(Outcome outcome) { return outcome == Outcome::Done; }

}  // namespace tarnvik
