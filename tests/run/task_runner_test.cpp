/*
 * Runs task lists through RunTasks with executors that only note their calls, and checks which
 * executor got which request and which messages reached the window, in order. The lambdas from
 * Fakes write into a Calls object held by reference, so it has to outlive the run. RunAndRecord
 * starts a run, pumps the message loop until WM_RUN_FINISHED and turns the messages into short
 * lines, which most tests compare as a whole list. A test that runs twice with the same Calls
 * changes its result or clears its log in between, or looks only at the last entry.
 */
#include "run/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "run/reports.h"
#include "support/recording_target.h"

namespace tarnvik {
namespace {

CTask Task(const std::string& name, const std::string& from, const std::string& to, int type = TASK_FILE_FILE) {
  CTask t;
  t.Type = type;
  t.Name = name;
  t.From = from;
  t.To = to;
  return t;
}

// What each executor was called with, and what it returns.
struct Calls {
  // One line per executor call, in call order; a task refused before dispatch leaves nothing here.
  std::vector<std::string> log;
  // Read through the reference at the moment of the call, so a change between two runs changes
  // what the next run is told.
  Outcome result = Outcome::Done;
  // Set by the copy and FTP fakes alone; the SFTP, HTTP and mail fakes leave the previous values
  // in place.
  UrlParts lastFrom, lastTo;
};

// With stopDuring given, the local copy whose source path equals stopAt raises the flag and
// answers Stopped, like a stop that arrives in the middle of a task. The other fakes ignore both
// arguments.
Executors Fakes(Calls& calls, StopFlag* stopDuring = nullptr, const std::string& stopAt = {}) {
  Executors e;
  e.copyLocal = [&calls, stopDuring, stopAt](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("copy " + r.from.path);
    calls.lastFrom = r.from;
    calls.lastTo = r.to;
    if (stopDuring != nullptr && r.from.path == stopAt) {
      *stopDuring = 1;
      return Outcome::Stopped;
    }
    return calls.result;
  };
  e.uploadFtp = [&calls](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("upload " + r.from.path + " port " + std::to_string(r.port));
    calls.lastFrom = r.from;
    calls.lastTo = r.to;
    return calls.result;
  };
  e.downloadFtp = [&calls](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("download " + r.from.path + (r.updateKind ? " update" : ""));
    calls.lastFrom = r.from;
    calls.lastTo = r.to;
    return calls.result;
  };
  e.uploadSftp = [&calls](const TransferRequest& r, const RunContext&) {
    // The user comes from the remote end of the request: r.to for an upload, r.from for a
    // download. The login of the task must already have been merged into it.
    calls.log.push_back("sftp upload " + r.to.path + " port " + std::to_string(r.port) + " as " + r.to.user);
    return calls.result;
  };
  e.downloadSftp = [&calls](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("sftp download " + r.from.path + " port " + std::to_string(r.port) + " as " + r.from.user);
    return calls.result;
  };
  e.downloadHttp = [&calls](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("http " + r.from.path);
    return calls.result;
  };
  e.sendByEmail = [&calls](const TransferRequest& r, const RunContext&) {
    calls.log.push_back("mail " + r.from.path);
    return calls.result;
  };
  return e;
}

// The run's reports as short lines: "waiting", "started A", "finished A 0", ...
std::vector<std::string> RunAndRecord(const CTaskList& list, Executors executors, StopFlag& stop) {
  test::RecordingTarget target;
  bool finished = false;
  // Set before RunTasks so that no message can arrive unseen; the flag stays true once the end was
  // reported.
  target.onMessage = [&](const Message& m) { finished = finished || m.msg == WM_RUN_FINISHED; };
  EXPECT_TRUE(RunTasks(list, &stop, target.window(), std::move(executors)));
  EXPECT_TRUE(target.loop().RunUntil([&] { return finished; }, 10000));
  std::vector<std::string> out;
  for (const auto& m : target.messages()) {
    switch (m.msg) {
      case WM_TASKS_WAITING: out.push_back("waiting"); break;
      case WM_TASK_STARTED: out.push_back("started " + m.text); break;
      // The number is the result code the controller sees: 0 for success, 1 for a failure or
      // refusal, 2 for a stopped run.
      case WM_TASK_FINISHED: out.push_back("finished " + m.text + " " + std::to_string(m.lparam)); break;
      case WM_TASK_BAD_URL: out.push_back("bad url " + m.text); break;
      case WM_TASK_ERROR: out.push_back("error " + m.text); break;
      case WM_RUN_FINISHED: out.push_back("run finished"); break;
      case WM_LINK_FAILED: out.push_back("link failed"); break;
      // An unexpected message becomes a line of its own, so a comparison of the whole list fails
      // on it.
      default: out.push_back("other " + std::to_string(m.msg)); break;
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(TaskRunner, AnEmptyListWaitsAndFinishes) {
  Calls calls;
  StopFlag stop{0};
  EXPECT_EQ(RunAndRecord(CTaskList{}, Fakes(calls), stop), (Lines{"waiting", "run finished"}));
}

TEST(TaskRunner, DispatchesBySchemesNotByType) {
  CTaskList list;
  list.Add(Task("local", "file:/a", "file:/b"));
  list.Add(Task("up", "file:/c", "ftp://h/in/c", TASK_FTP_FILE));
  list.Add(Task("down as type 1", "ftp://h/out/d", "file:/d", TASK_FILE_FILE));
  list.Add(Task("web", "http://h/e", "file:/e"));
  // A mail task has no target, so there is no second scheme to go by.
  list.Add(Task("mail", "file:/f", "", TASK_FILE_EMAIL));
  list.Add(Task("secure web", "https://h/g", "file:/g"));
  Calls calls;
  StopFlag stop{0};
  const Lines reports = RunAndRecord(list, Fakes(calls), stop);
  // https goes to the same executor as http, and the upload gets port 21 although this test sets
  // no port.
  EXPECT_EQ(calls.log, (Lines{"copy /a", "upload /c port 21", "download /out/d", "http /e", "mail /f", "http /g"}));
  // "waiting" and "run finished", plus a start and a finish for each of six tasks: 14 lines, which
  // leaves no room for an error line.
  EXPECT_EQ(reports.size(), 2u + 2 * 6);
  EXPECT_EQ(reports[1], "started local");
  EXPECT_EQ(reports[2], "finished local 0");
}

// SFTP listens on 22 unless the location or the task names another port; FTP's default of a
// task is not taken for SFTP's.
TEST(TaskRunner, SftpLocationsGoToTheSftpExecutorsWithTheirPort) {
  CTaskList list;
  // The port is what the task says. 21 and 0 both end as 22, 2222 is taken as given, and in the
  // last case the 2200 and the user u of the URL win over the task's 2222 and "task".
  struct Case {
    const char* from;
    const char* to;
    int port;
  } cases[] = {{"file:/a", "sftp://h/in/a", 21},       {"sftp://h/out/b", "file:/b", 0},
               {"file:/c", "sftp://h/in/c", 2222},     {"sftp://u@h:2200/out/d", "file:/d", 2222}};
  for (const Case& c : cases) {
    CTask task = Task(c.from, c.from, c.to);
    task.Port = c.port;
    task.Login = "task";
    list.Add(task);
  }
  // No executor fits SFTP to FTP, so five tasks leave only four log lines.
  list.Add(Task("sftp-ftp", "sftp://h/x", "ftp://h/x"));
  Calls calls;
  StopFlag stop{0};
  RunAndRecord(list, Fakes(calls), stop);
  EXPECT_EQ(calls.log, (Lines{"sftp upload /in/a port 22 as task", "sftp download /out/b port 22 as task",
                              "sftp upload /in/c port 2222 as task", "sftp download /out/d port 2200 as u"}));
}

TEST(TaskRunner, RefusesUnsupportedCombinationsAndBadLocations) {
  CTaskList list;
  list.Add(Task("ftp-ftp", "ftp://a/x", "ftp://b/x"));
  list.Add(Task("https", "https://h/x", "ftp://h/x"));
  list.Add(Task("to http", "file:/x", "http://h/x"));
  list.Add(Task("bad", "file:/x", "ftp:nohost"));
  Calls calls;
  StopFlag stop{0};
  // Each refused task still gets its start and a finish with 1, and the run goes on to the next
  // one. A location that cannot be parsed gives the bad URL message instead of an error text.
  EXPECT_EQ(RunAndRecord(list, Fakes(calls), stop),
            (Lines{"waiting", "started ftp-ftp", "error Задачи ftp-ftp в данной версии программы не обрабатываются",
                   "finished ftp-ftp 1", "started https", "error Неправильное сочетание откуда/куда",
                   "finished https 1", "started to http", "error Неправильное сочетание откуда/куда",
                   "finished to http 1", "started bad", "bad url bad", "finished bad 1", "run finished"}));
  EXPECT_TRUE(calls.log.empty());
}

TEST(TaskRunner, StopDuringTheSecondTaskReportsTheRestAsStoppedWithoutStarting) {
  CTaskList list;
  // The names double as paths, so stopAt "/2" picks the second task.
  for (const char* n : {"1", "2", "3", "4", "5"}) list.Add(Task(n, std::string("file:/") + n, "file:/t"));
  Calls calls;
  StopFlag stop{0};
  EXPECT_EQ(RunAndRecord(list, Fakes(calls, &stop, "/2"), stop),
            (Lines{"waiting", "started 1", "finished 1 0", "started 2", "finished 2 2", "finished 3 2", "finished 4 2",
                   "finished 5 2", "run finished"}));
  EXPECT_EQ(calls.log.size(), 2u);
}

TEST(TaskRunner, SkipsDoneTasksAndReportsFailures) {
  CTaskList list;
  CTask done = Task("done", "file:/a", "file:/b");
  // A task already done is passed over without any report, not even a finish.
  done.Done = 1;
  list.Add(done);
  list.Add(Task("fails", "file:/c", "file:/d"));
  Calls calls;
  calls.result = Outcome::Failed;
  StopFlag stop{0};
  EXPECT_EQ(RunAndRecord(list, Fakes(calls), stop), (Lines{"waiting", "started fails", "finished fails 1", "run finished"}));
}

// The controller checks the link before it hears how the task ended, once per broken task.
TEST(TaskRunner, ABrokenLinkIsReportedOnceBeforeTheTasksOutcome) {
  CTaskList list;
  list.Add(Task("cut", "file:/c", "ftp://h/c"));
  list.Add(Task("next", "file:/d", "ftp://h/d"));
  Calls calls;
  calls.result = Outcome::LinkBroken;
  StopFlag stop{0};
  EXPECT_EQ(RunAndRecord(list, Fakes(calls), stop),
            (Lines{"waiting", "started cut", "link failed", "finished cut 1", "started next", "link failed",
                   "finished next 1", "run finished"}));
  // The same list runs again for each outcome. Stopped also ends as 1 here, because the executor
  // answered it while the stop flag was down.
  for (const Outcome other : {Outcome::Failed, Outcome::Stopped, Outcome::NothingToUpdate}) {
    calls.result = other;
    const Lines lines = RunAndRecord(list, Fakes(calls), stop);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "link failed"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "finished cut 1"), 1);
  }
}

TEST(TaskRunner, CredentialsInTheUrlWinOverTheTasksLogin) {
  CTaskList list;
  CTask withUser = Task("with user", "ftp://own:pw@h/x", "file:/x");
  withUser.Login = "task";
  withUser.Password = "taskpw";
  list.Add(withUser);
  Calls calls;
  StopFlag stop{0};
  RunAndRecord(list, Fakes(calls), stop);
  EXPECT_EQ(calls.lastFrom.user, "own");
  EXPECT_EQ(calls.lastFrom.password, "pw");

  CTaskList second;
  CTask plain = Task("plain", "file:/x", "ftp://h/x");
  plain.Login = "task";
  plain.Password = "taskpw";
  plain.Port = 2121;
  second.Add(plain);
  // The log still holds the first run's download, hence the look at its last entry only.
  RunAndRecord(second, Fakes(calls), stop);
  EXPECT_EQ(calls.lastTo.user, "task");
  EXPECT_EQ(calls.lastTo.password, "taskpw");
  EXPECT_EQ(calls.log.back(), "upload /x port 2121");
}

TEST(TaskRunner, ASuccessfulUpdateDownloadEndsTheRunAndAFailedOneDoesNot) {
  CTaskList list;
  CTask update = Task("update_tarnvik", "ftp://h/%v.zip", "file:/upd/temp", TASK_FTP_FILE);
  update.UpdateKind = UPDATE_NORMAL;
  update.Login = "ignored";
  list.InsertUpdateTask(update);
  list.Add(Task("ordinary", "file:/a", "file:/b"));
  Calls calls;
  StopFlag stop{0};
  // After a successful update the ordinary task is neither started nor reported.
  EXPECT_EQ(RunAndRecord(list, Fakes(calls), stop),
            (Lines{"waiting", "started update_tarnvik", "finished update_tarnvik 0", "run finished"}));
  EXPECT_TRUE(calls.lastFrom.user.empty()) << "the update task's credentials come only from its URL";
  calls.result = Outcome::Failed;
  calls.log.clear();
  // Waiting, a start and a finish for both tasks, and the end of the run make six lines.
  EXPECT_EQ(RunAndRecord(list, Fakes(calls), stop).size(), 6u);
  EXPECT_EQ(calls.log, (Lines{"download /%v.zip update", "copy /a"}));
}

TEST(TaskRunner, AKindThisBuildLacksIsRefusedClearly) {
  CTaskList list;
  list.Add(Task("mail", "file:/f", "", TASK_FILE_EMAIL));
  StopFlag stop{0};
  // Default-constructed executors are empty std::function objects, and calling one throws
  // std::bad_function_call, so the runner has to test for emptiness before it calls.
  EXPECT_EQ(RunAndRecord(list, Executors{}, stop),
            (Lines{"waiting", "started mail", "error Задачи этого вида в данной версии программы не обрабатываются",
                   "finished mail 1", "run finished"}));
}

}  // namespace
}  // namespace tarnvik
