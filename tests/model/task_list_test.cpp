/*
 * Checks the ordered in-memory task list and the two functions that prepare a task's location
 * text. The list tests build tasks with Named, change the list, then compare its whole order
 * through Names, so a wrong position shows as well as a wrong member. Each test starts from its
 * own empty list, and the steps inside a test build on the order left by the steps before. The
 * location tests need no list: one maps raw text to its prefixed form, the others split a URL into
 * UrlParts or expect a refusal.
 */
#include "model/task_list.h"
#include "model/url_parts.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

CTask Named(const std::string& name, int updateKind = UPDATE_NONE) {
  CTask t;
  t.Name = name;
  t.UpdateKind = updateKind;
  return t;
}

std::vector<std::string> Names(const CTaskList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i).Name);
  return out;
}

TEST(Task, NewRecordHoldsTheDefaults) {
  CTask t;
  EXPECT_EQ(t.Port, 21);
  EXPECT_EQ(t.Type, 0);
  // One sum covers all these flags: as long as none is negative, it is zero only if each is zero.
  EXPECT_EQ(t.Copy + t.Passive + t.Rewrite + t.Compression + t.Done + t.Mask + t.UpdateKind, 0);
  EXPECT_TRUE(t.Name.empty() && t.From.empty() && t.EmailRcpt.empty());
}

TEST(TaskList, AddRefusesDuplicatesAndTheReservedName) {
  CTaskList list;
  EXPECT_FALSE(list.Add(Named("update_tarnvik")));
  EXPECT_TRUE(list.Add(Named("A")));
  EXPECT_FALSE(list.Add(Named("A")));
  // Names are compared case-sensitively, so "a" is no duplicate of "A".
  EXPECT_TRUE(list.Add(Named("a")));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "a"}));
  // AddAlways skips the duplicate check: the list now holds "A", "a" and a second "A".
  list.AddAlways(Named("A"));
  EXPECT_EQ(list.Count(), 3u);
}

TEST(TaskList, ReplaceKeepsThePositionAndRefusesAnotherTasksName) {
  CTaskList list;
  list.Add(Named("A"));
  list.Add(Named("B"));
  CTask edited = Named("A");
  edited.From = "file:/x";
  // The edited task keeps its own name, so the duplicate check must not count the task being
  // replaced.
  EXPECT_TRUE(list.Replace("A", edited));
  EXPECT_EQ(list.At(0).From, "file:/x");
  EXPECT_FALSE(list.Replace("A", Named("B")));
  EXPECT_TRUE(list.Replace("B", Named("C")));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(list.Replace("missing", Named("D")));
}

TEST(TaskList, MovesRespectTheUpdateTaskAtTheTop) {
  CTaskList list;
  list.Add(Named("A"));
  list.Add(Named("B"));
  EXPECT_TRUE(list.MoveUp("B"));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(list.MoveUp("B"));
  EXPECT_FALSE(list.MoveDown("A"));
  ASSERT_TRUE(list.InsertUpdateTask(Named("update_tarnvik", UPDATE_NORMAL)));
  EXPECT_FALSE(list.InsertUpdateTask(Named("update_tarnvik", UPDATE_NORMAL)));
  // The order here is update_tarnvik, B, A: B sits at index 1, and moving up would put it at index
  // 0, which the update task holds.
  EXPECT_FALSE(list.MoveUp("B")) << "nothing may pass the update task";
  EXPECT_FALSE(list.MoveDown("update_tarnvik"));
  EXPECT_TRUE(list.MoveDown("B"));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"update_tarnvik", "A", "B"}));
  EXPECT_TRUE(list.RemoveByName("A"));
  EXPECT_FALSE(list.RemoveByName("A"));
  // RemoveAll spares nothing: the update task goes along with B.
  EXPECT_TRUE(list.RemoveAll());
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TaskList, FindAndResetDone) {
  CTaskList list;
  CTask t = Named("A");
  t.Done = 1;
  list.AddAlways(t);
  CTask found;
  ASSERT_TRUE(list.FindByName("A", found));
  EXPECT_EQ(found.Done, 1);
  list.ResetDone();
  EXPECT_EQ(list.At(0).Done, 0);
  EXPECT_FALSE(list.FindByName("a", found));
}

TEST(Location, NormalizeAddsFileToAnythingButExactSchemes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\\data\\a.csv", "file:\\data\\a.csv"}, {"ftp://h/a", "ftp://h/a"},
               {"http://h/a", "http://h/a"},            {"FTP://h/a", "file:FTP://h/a"},
               {"", "file:"},                           {"file:/x", "file:/x"},
               {"https://h/a", "https://h/a"},          {"ftps://h/a", "ftps://h/a"},
               {"ftpes://h/a", "ftpes://h/a"},          {"FTPS://h/a", "file:FTPS://h/a"},
               {"sftp://h/a", "sftp://h/a"}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeLocation(c.in), c.out) << c.in;
}

TEST(Location, CrackKeepsQueriesInThePathButNotFragmentsAndKeepsThePort) {
  UrlParts p;
  ASSERT_TRUE(CrackTaskUrl("http://h:8080/get?id=5", p));
  EXPECT_EQ(p.port, 8080);
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.path, "/get?id=5");
  EXPECT_EQ(p.extra, "?id=5");
  EXPECT_EQ(p.scheme, INTERNET_SCHEME_HTTP);
  EXPECT_EQ(p.schemeName, "http");
  ASSERT_TRUE(CrackTaskUrl("http://h/page#top", p));
  // The same UrlParts is reused, so this also shows that the 8080 from the previous call does not
  // linger.
  EXPECT_EQ(p.port, 0) << "no port written";
  EXPECT_EQ(p.path, "/page");
  EXPECT_EQ(p.extra, "#top");
  ASSERT_TRUE(CrackTaskUrl("ftp://user:pw@server/in/a.csv", p));
  EXPECT_EQ(p.user, "user");
  EXPECT_EQ(p.password, "pw");
  EXPECT_EQ(p.host, "server");
  EXPECT_EQ(p.path, "/in/a.csv");
}

TEST(Location, TooLongTextsDoNotCrack) {
  UrlParts p;
  EXPECT_TRUE(CrackTaskUrl("file:/" + std::string(1018, 'a'), p));  // 1024 characters
  // The prefix "file:/" is 6 characters, so 1019 more make 1025, one past the longest text
  // accepted.
  EXPECT_FALSE(CrackTaskUrl("file:/" + std::string(1019, 'a'), p));
  EXPECT_FALSE(CrackTaskUrl("ftp://" + std::string(2000, 'h'), p));
}

}  // namespace
}  // namespace tarnvik
