#include "run/task_runner.h"

#include "platform/workers.h"
#include "run/reports.h"
#include "run/source_presence.h"

namespace tarnvik {

namespace {

const char* const kBadCombination = "Неправильное сочетание откуда/куда";
const char* const kFtpToFtp = "Задачи ftp-ftp в данной версии программы не обрабатываются";
const char* const kNotInThisBuild = "Задачи этого вида в данной версии программы не обрабатываются";

enum class Step { Finished, Skip, EndRun };

// SFTP listens on 22: a port written in the location wins, then the task's Port unless it is
// FTP's default, which a task made for FTP carries without anyone having chosen it.
int SftpPort(const CTask& task, const UrlParts& location) {
  if (location.port != 0) return location.port;
  return task.Port != 0 && task.Port != 21 ? task.Port : 22;
}

void FillLogin(const CTask& task, UrlParts& location) {
  if (location.user.empty()) {
    location.user = task.Login;
    location.password = task.Password;
  }
}

class Run {
 public:
  explicit Run(CTaskRunner& r) : r_(r) {}

  void Execute() {
    SendEvent(r_.window, TasksWaiting{});
    for (std::size_t i = 0; i < r_.tasks.Count(); ++i) {
      CTask& task = r_.tasks.At(i);
      if (task.Done) continue;
      if (r_.stop->load() == 1) {
        Finish(task, OUTCOME_STOPPED);
        continue;
      }
      SendEvent(r_.window, TaskStarted{task.Name, SourceAbsent(task)});
      if (RunOne(task) == Step::EndRun) break;
    }
    SendEvent(r_.window, RunFinished{});
  }

 private:
  void Finish(const CTask& task, int outcome) { SendEvent(r_.window, TaskFinished{task.Name, outcome}); }

  void BadLocation(const CTask& task) {
    SendEvent(r_.window, TaskBadUrl{task.Name});
    Finish(task, OUTCOME_FAILED);
  }

  void Refuse(const CTask& task, const char* text) {
    SendEvent(r_.window, TaskError{text});
    Finish(task, OUTCOME_FAILED);
  }

  // The one place an executor's outcome becomes reports: a broken link first (the controller
  // checks the link before it hears the task's end), then the task's outcome, which the stop
  // flag makes "stopped" whatever ended the transfer.
  void Report(CTask& task, Outcome outcome) {
    if (outcome == Outcome::LinkBroken) SendEvent(r_.window, LinkFailed{});
    if (Arrived(outcome)) {
      Finish(task, OUTCOME_SUCCESS);
      task.Done = 1;
    } else {
      Finish(task, r_.stop->load() == 1 ? OUTCOME_STOPPED : OUTCOME_FAILED);
    }
  }

  // Calls the executor for the task; false when this build has none for it.
  // overLink: the transfer crosses the link, which the rate cap is for (a local copy does not).
  bool Call(CTask& task, const Executor& executor, const TransferRequest& request, Outcome& outcome,
            bool overLink = true) {
    if (!executor) {
      Refuse(task, kNotInThisBuild);
      return false;
    }
    RunContext context{r_.window, r_.stop, r_.limits, r_.clock};
    context.trust = r_.trust;
    if (overLink) context.rateLimitKiB = r_.rateLimitKiB;
    outcome = executor(request, context);
    Report(task, outcome);
    return true;
  }

  Step RunOne(CTask& task) {
    const Executors& e = r_.executors;
    UrlParts from, to;
    Outcome result = Outcome::Failed;
    if (task.Type == TASK_FILE_EMAIL) {
      if (!CrackTaskUrl(task.From, from)) {
        BadLocation(task);
      } else {
        Call(task, e.sendByEmail, RequestOf(task, from, to), result);
      }
      return Step::Finished;
    }
    if (task.Type != TASK_FTP_FILE && task.Type != TASK_FILE_FILE) return Step::Skip;
    if (!CrackTaskUrl(task.From, from) || !CrackTaskUrl(task.To, to)) {
      BadLocation(task);
      return Step::Finished;
    }
    switch (from.scheme) {
      case INTERNET_SCHEME_FILE:
        if (to.scheme == INTERNET_SCHEME_FTP) {
          if (to.user.empty()) {
            to.user = task.Login;
            to.password = task.Password;
          }
          Call(task, e.uploadFtp, RequestOf(task, from, to), result);
        } else if (to.scheme == kSchemeSftp) {
          FillLogin(task, to);
          TransferRequest request = RequestOf(task, from, to);
          request.port = SftpPort(task, to);
          Call(task, e.uploadSftp, request, result);
        } else if (to.scheme == INTERNET_SCHEME_FILE) {
          if (task.UpdateKind != UPDATE_NONE) return Step::Skip;
          Call(task, e.copyLocal, RequestOf(task, from, to), result, false);
        } else {
          Refuse(task, kBadCombination);
        }
        return Step::Finished;
      case INTERNET_SCHEME_FTP:
        if (to.scheme == INTERNET_SCHEME_FILE) {
          if (from.user.empty() && task.UpdateKind == UPDATE_NONE) {
            from.user = task.Login;
            from.password = task.Password;
          }
          const bool called = Call(task, e.downloadFtp, RequestOf(task, from, to), result);
          // The update package has arrived: the hand-over follows, the other tasks wait.
          if (called && Arrived(result) && task.UpdateKind != UPDATE_NONE) return Step::EndRun;
        } else {
          Refuse(task, to.scheme == INTERNET_SCHEME_FTP ? kFtpToFtp : kBadCombination);
        }
        return Step::Finished;
      case kSchemeSftp:
        if (to.scheme == INTERNET_SCHEME_FILE) {
          if (task.UpdateKind == UPDATE_NONE) FillLogin(task, from);
          TransferRequest request = RequestOf(task, from, to);
          request.port = SftpPort(task, from);
          const bool called = Call(task, e.downloadSftp, request, result);
          if (called && Arrived(result) && task.UpdateKind != UPDATE_NONE) return Step::EndRun;
        } else {
          Refuse(task, kBadCombination);
        }
        return Step::Finished;
      case INTERNET_SCHEME_HTTP:
      case INTERNET_SCHEME_HTTPS:
        if (to.scheme == INTERNET_SCHEME_FILE) {
          Call(task, e.downloadHttp, RequestOf(task, from, to), result);
        } else {
          Refuse(task, kBadCombination);
        }
        return Step::Finished;
      default:
        Refuse(task, kBadCombination);
        return Step::Finished;
    }
  }

  CTaskRunner& r_;
};

}  // namespace

void RunnerThread(std::unique_ptr<CTaskRunner> runner) { Run(*runner).Execute(); }

bool RunTasks(const CTaskList& tasks, StopFlag* stop, WindowHandle window, Executors executors, TlsTrust trust,
              int rateLimitKiB) {
  auto runner = std::make_unique<CTaskRunner>();
  runner->tasks = tasks;
  runner->window = window;
  runner->stop = stop;
  runner->executors = std::move(executors);
  runner->trust = std::move(trust);
  runner->rateLimitKiB = rateLimitKiB;
  // The runner is owned by the thread's function, so a thread that cannot start frees it.
  auto shared = std::make_shared<std::unique_ptr<CTaskRunner>>(std::move(runner));
  return StartWorker([shared] { RunnerThread(std::move(*shared)); });
}

}  // namespace tarnvik
