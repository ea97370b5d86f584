#include "config/task_list_text.h"

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

CTask FtpTask(const std::string& name, const std::string& login, const std::string& password) {
  CTask t;
  t.Type = TASK_FTP_FILE;
  t.Name = name;
  t.From = "outbox/*.csv";
  t.To = "ftp://127.0.0.1/in/" + name;
  t.Login = login;
  t.Password = password;
  t.Port = 2121;
  t.Copy = 1;
  t.Mask = 1;
  return t;
}

class TaskListText : public ::testing::Test {
 protected:
  void SetUp() override { SetProtectionKeyFile(dir / "user.key"); }
  void TearDown() override { SetProtectionKeyFile({}); }
  test::TempDir dir;
};

TEST_F(TaskListText, TasksRoundTripWithTheirOwnLoginsAndNoPasswordInClear) {
  CTaskList list;
  ASSERT_TRUE(list.Add(FtpTask("a", "alice", "s3cret-a")));
  ASSERT_TRUE(list.Add(FtpTask("b", "bob", "s3cret-b")));
  CTask update = FtpTask("update_tarnvik", "", "");
  update.UpdateKind = UPDATE_NORMAL;
  list.AddAlways(update);
  const std::string text = EncodeTaskList(list);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  const CTaskList back = DecodeTaskList(text);
  ASSERT_EQ(back.Count(), 2u) << "the update task is never stored";
  EXPECT_EQ(back.At(0), list.At(0));
  EXPECT_EQ(back.At(1), list.At(1));
}

TEST_F(TaskListText, MalformedTextsGiveAnEmptyListAndOtherKeysAnEmptyPassword) {
  const std::string one = "0\1from\1to\1name\1login\1plain\1\1\1\1" "21\1" "1\1" "0\1" "0\1" "0\1" "0\2";
  ASSERT_EQ(DecodeTaskList(one).Count(), 1u);
  EXPECT_EQ(DecodeTaskList(one).At(0).Password, "plain") << "an older store's clear password stays readable";
  struct Case {
    const char* what;
    std::string text;
  } bad[] = {
      {"a flag of 2", one + "0\1f\1t\1n2\1l\1p\1\1\1\1" "21\1" "2\1" "0\1" "0\1" "0\1" "0\2"},
      {"too few fields", "0\1from\1to\2"},
      {"too many fields", std::string("0") + std::string(15, '\1') + "\2"},
      {"a NUL", one + std::string("0\1f\0", 4)},
  };
  for (const auto& c : bad) EXPECT_EQ(DecodeTaskList(c.text).Count(), 0u) << c.what;
  EXPECT_EQ(DecodeTaskList(one + "0\1trailing").Count(), 1u) << "what follows the last record is ignored";

  CTaskList list;
  ASSERT_TRUE(list.Add(FtpTask("a", "alice", "s3cret")));
  const std::string text = EncodeTaskList(list);
  SetProtectionKeyFile(dir / "another-user.key");
  const CTaskList back = DecodeTaskList(text);
  ASSERT_EQ(back.Count(), 1u);
  EXPECT_EQ(back.At(0).Password, "");
  EXPECT_EQ(back.At(0).Login, "alice");
}

TEST_F(TaskListText, SeparatorsInsideATaskCannotBreakTheOthers) {
  CTaskList list;
  CTask hostile = FtpTask("x\1y\2z", "lo\2gin", std::string("pa\0ss", 5));
  list.AddAlways(hostile);
  ASSERT_TRUE(list.Add(FtpTask("next", "bob", "pw")));
  const CTaskList back = DecodeTaskList(EncodeTaskList(list));
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back.At(0).Name, "xyz");
  EXPECT_EQ(back.At(0).Login, "login");
  EXPECT_EQ(back.At(0).Password, "pass");
  EXPECT_EQ(back.At(1).Name, "next");
}

// A password written inside a location is as secret as the Password field: the location is
// stored sealed, whole, and reads back exactly; one without a password stays readable.
TEST_F(TaskListText, ALocationHoldingAPasswordIsStoredSealed) {
  struct Case {
    const char* from;
    const char* to;
    bool sealed;
  } cases[] = {
      {"ftp://agent:loc-pw@127.0.0.1/out/a.csv", "file:in/a.csv", true},
      {"file:out/a.csv", "ftp://agent:loc-pw@[::1]:2121/in/a.csv", true},
      {"file:out/a.csv", "ftp://agent@127.0.0.1/in/a.csv", false},
      {"http://u:loc-pw@127.0.0.1/x", "file:x", true},
  };
  for (const auto& c : cases) {
    CTaskList list;
    CTask t = FtpTask("a", "alice", "field-pw");
    t.From = c.from;
    t.To = c.to;
    ASSERT_TRUE(list.Add(t));
    const std::string text = EncodeTaskList(list);
    EXPECT_EQ(text.find("loc-pw"), std::string::npos) << c.from << " " << c.to;
    EXPECT_EQ(text.find("agent@") != std::string::npos, !c.sealed) << "a location without a password stays as it is";
    const CTaskList back = DecodeTaskList(text);
    ASSERT_EQ(back.Count(), 1u);
    EXPECT_EQ(back.At(0).From, c.from);
    EXPECT_EQ(back.At(0).To, c.to);
    EXPECT_EQ(EncodeTaskList(back, text), text) << "an unchanged list is stored as the same text";
  }
  // An older store held such a location in clear: it still reads.
  CTaskList list;
  CTask t = FtpTask("a", "alice", "");
  t.To = "ftp://agent:old-pw@h/in";
  ASSERT_TRUE(list.Add(t));
  std::string old = EncodeTaskList(list);
  const std::size_t to = old.find('\x01', old.find('\x01') + 1) + 1;
  old.replace(to, old.find('\x01', to) - to, t.To);
  const CTaskList back = DecodeTaskList(old);
  ASSERT_EQ(back.Count(), 1u);
  EXPECT_EQ(back.At(0).To, "ftp://agent:old-pw@h/in");
}

}  // namespace
}  // namespace tarnvik
