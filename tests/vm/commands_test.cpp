// The general-purpose commands: loops, branches, key triggers, refresh, timers,
// calls, and web requests against a loopback HTTP server run by the test.
#include "vm/commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "platform/platform.h"
#include "platform/web.h"
#include "tests/core/test_classes.h"
#include "tests/support/code_assembler.h"
#include "vm/expressions.h"

namespace voxa {
namespace {

using namespace std::chrono_literals;

// The fixture hands these ids to ScopedTestClass, and CreateComponent is then called with the same
// ids, so they must stay distinct from each other.
constexpr uint8_t kProbeId = 1;
constexpr uint8_t kContentId = 2;

// Counts what the command under test does to the members of its lists.
struct TProbe : TCommand {
  // Shared by all probes and not reset between tests. A test that destroys a command, and its
  // probe with it, can no longer ask that probe, so it compares this counter with a value taken
  // beforehand.
  static inline int TotalExecutions = 0;
  int32_t Executed = 0;
  int32_t Updated = 0;
  std::function<void()> OnExecute;
  std::function<void()> OnUpdate;
  void Execute() override {
    // Both counters go up before the hook runs, so a hook sees its own run included. The tests
    // that throw after 100 runs or read TotalExecutions inside the hook depend on this order.
    Executed++;
    TotalExecutions++;
    if (OnExecute) OnExecute();
  }
  void Update() override {
    Updated++;
    if (OnUpdate) OnUpdate();
  }
};

// The cast keeps a character above 127 from turning into a negative index where char is signed. A
// reference is returned so that tests can press a key and read it back through the same call.
uint8_t& Key(char character) { return KeyStates[uint8_t(character)]; }

// Gives each test a new application and a key table with all keys up. KeyStates is global, so its
// contents are saved before the test and put back afterwards.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length comes from KeyStates, so savedKeys must be at least as large as that table.
    std::memcpy(savedKeys.data(), KeyStates, sizeof KeyStates);
    std::memset(KeyStates, 0, sizeof KeyStates);
  }
  void TearDown() override { std::memcpy(KeyStates, savedKeys.data(), sizeof KeyStates); }

  // Creates the component without an owner, so the returned unique_ptr is what destroys it. The
  // cast is unchecked: classId must be the id of T. App is filled in so that time-driven commands
  // read the Time and DeltaTime a test sets on app.
  template <class T>
  std::unique_ptr<T> Make(int classId) {
    auto* component = static_cast<T*>(CreateComponent(classId, nullptr));
    component->App = app.get();
    return std::unique_ptr<T>(component);
  }
  // The probe is created as a member of the list. The returned pointer is only for observing it
  // and must not be used after the command holding the list is destroyed.
  TProbe* AddProbe(TKComponentList* list) { return static_cast<TProbe*>(CreateComponent(kProbeId, list)); }

  // Both registrations are declared before app, so they exist when the application is created and
  // outlast it on destruction.
  testing::ScopedTestClass<TProbe> probeClass{kProbeId, "TProbe"};
  testing::ScopedTestClass<testing::TTestContent> contentClass{kContentId, "TTestContent"};
  std::unique_ptr<TKApplication> app{static_cast<TKApplication*>(CreateComponent(ClassId::TKApplication, nullptr))};
  std::array<uint8_t, 256> savedKeys{};
};

// TRepeat -----------------------------------------------------------------------------

TEST_F(CommandsTest, RepeatRunsCountTimesWithIterationCountingCompletedRuns) {
  struct Case {
    int32_t count;
    std::vector<int32_t> seen;
    int32_t after;
  };
  // Iteration holds the number of finished runs: with Count 3 the probe sees 0, 1 and 2, and 3
  // remains afterwards. Counts of 0 and -2 run nothing but still bring the stale 99 back to 0.
  const Case cases[] = {{3, {0, 1, 2}, 3}, {1, {0}, 1}, {0, {}, 0}, {-2, {}, 0}};
  for (const Case& c : cases) {
    auto repeat = Make<TRepeat>(57);
    repeat->Count = c.count;
    repeat->Iteration = 99;  // left over from an earlier execution
    std::vector<int32_t> seen;
    AddProbe(repeat->OnIteration)->OnExecute = [&] { seen.push_back(repeat->Iteration); };
    repeat->Execute();
    EXPECT_EQ(seen, c.seen) << "Count " << c.count;
    EXPECT_EQ(repeat->Iteration, c.after) << "Count " << c.count;
  }
}

// The expression gives 4, 3, 2 and 1 for Iteration 0 to 3 and 0 at 4, hence four runs. Read as
// floats, those small integers are denormal numbers, so a comparison that flushed them to zero
// would end the loop at once.
TEST_F(CommandsTest, RepeatWhileExpressionReadsIterationThroughItsProperty) {
  auto repeat = Make<TRepeat>(57);
  repeat->Count = 100;  // ignored once there is an expression
  // 4 - Iteration, an integer read as a float: non-zero (true) until Iteration is 4.
  testing::CodeAssembler(repeat->WhileExpression)
      .Frame(1)
      .Int(4)
      .PropertyAddress(repeat.get(), testing::PropIdOf(*repeat, "Iteration"))
      .Misc(3)
      .IntOp(1)
      .ReturnTop();

  TProbe* probe = AddProbe(repeat->OnIteration);
  probe->OnExecute = [&] {
    // If the expression never became false, Execute would not return. Throwing out of the hook
    // turns an endless loop into a failed test.
    if (probe->Executed > 100) throw std::runtime_error("the loop does not end");
  };
  repeat->Execute();
  EXPECT_EQ(probe->Executed, 4);
  EXPECT_EQ(repeat->Iteration, 4);

  repeat->Execute();
  EXPECT_EQ(probe->Executed, 8) << "Iteration starts again from 0";
}

// TCondition --------------------------------------------------------------------------

TEST_F(CommandsTest, ConditionPicksTheBranchByTheValueReadAsAFloat) {
  struct Case {
    const char* name;
    // Selects the instruction that pushes bits: 70 pushes them as an integer, 69 as a float.
    int classId;  // 0: empty expression
    // Kept as a raw pattern so that the sign of -0.0 and the NaN are exact. -0.0 equals zero
    // although its bits are not all clear, and NaN differs from zero, so it holds.
    uint32_t bits;
    bool holds;
  };
  const Case cases[] = {
      {"integer 1 (a tiny positive float)", 70, 1, true},
      {"-0.0", 69, 0x80000000u, false},
      {"0.0", 69, 0, false},
      {"NaN", 69, 0x7fc00000u, true},
      {"-2.5", 69, 0xc0200000u, true},
      {"empty expression", 0, 0, true},
  };
  for (const Case& c : cases) {
    auto condition = Make<TCondition>(58);
    // With classId 0 neither line below emits anything, and the expression stays empty.
    testing::CodeAssembler code(condition->Expression);
    float value;
    // Copies the bit pattern. A numeric conversion would turn 0x80000000 into 2147483648.0 instead
    // of -0.0.
    std::memcpy(&value, &c.bits, 4);
    if (c.classId == 70) code.Frame(1).Int(int32_t(c.bits)).ReturnTop();
    if (c.classId == 69) code.Frame(1).Float(value).ReturnTop();
    TProbe* onTrue = AddProbe(condition->OnTrue);
    TProbe* onFalse = AddProbe(condition->OnFalse);
    condition->Execute();
    EXPECT_EQ(onTrue->Executed, c.holds ? 1 : 0) << c.name;
    EXPECT_EQ(onFalse->Executed, c.holds ? 0 : 1) << c.name;
  }
}

// Update reaches members that an Execute would pass over: the condition updates both of its
// branches, OnTrue first, while executing it runs just one of them.
TEST_F(CommandsTest, UpdatePassesThroughRepeatAndBothConditionBranchesInOrder) {
  auto repeat = Make<TRepeat>(57);
  TProbe* repeated = AddProbe(repeat->OnIteration);
  repeat->Update();
  EXPECT_EQ(repeated->Updated, 1);
  EXPECT_EQ(repeated->Executed, 0);

  auto condition = Make<TCondition>(58);
  std::string order;
  AddProbe(condition->OnTrue)->OnUpdate = [&] { order += "T"; };
  AddProbe(condition->OnFalse)->OnUpdate = [&] { order += "F"; };
  // One snapshot of the shared counter covers the probes of both branches.
  const int executions = TProbe::TotalExecutions;
  condition->Update();
  EXPECT_EQ(order, "TF");
  EXPECT_EQ(TProbe::TotalExecutions, executions) << "nothing executes on Update";
}

// TKeyPress ---------------------------------------------------------------------------

TEST_F(CommandsTest, KeyPressTriggersOnTheFirstKeyDownOnly) {
  auto press = Make<TKeyPress>(59);
  press->Keys = "AB";
  TProbe* pressed = AddProbe(press->OnPressed);

  press->Execute();
  EXPECT_EQ(pressed->Executed, 0) << "no key down";

  // With both keys down the earlier one in Keys wins: KeyIndex is its position, 0 for A, and B
  // causes no second trigger in the same execution.
  Key('A') = Key('B') = 1;
  press->Execute();
  EXPECT_EQ(press->KeyIndex, 0);
  EXPECT_EQ(pressed->Executed, 1) << "one trigger per execution";

  // Once A is up the search gets as far as B at position 1. The trigger comes at the same
  // app->Time as the last one, since this test sets no RepeatDelay.
  Key('A') = 0;
  press->Execute();
  EXPECT_EQ(press->KeyIndex, 1);
  EXPECT_EQ(pressed->Executed, 2);
}

TEST_F(CommandsTest, KeyPressFallsBackToCharCodeThroughTheKeyMap) {
  auto press = Make<TKeyPress>(59);
  TProbe* pressed = AddProbe(press->OnPressed);
  // Entry 0 is marked as down on purpose: if CharCode 0 were looked up as a key, it would find
  // this entry and trigger.
  KeyStates[0] = 1;
  press->Execute();
  EXPECT_EQ(pressed->Executed, 0) << "CharCode 0 is an empty key string";

  // '^' is translated to the Up key. The first execution after this shows that the entry 0 still
  // held down does not count, the second that vk::Up does.
  press->CharCode = '^';
  press->Execute();
  EXPECT_EQ(pressed->Executed, 0);
  KeyStates[vk::Up] = 1;
  press->Execute();
  EXPECT_EQ(pressed->Executed, 1);
  EXPECT_EQ(press->KeyIndex, 0);
}

TEST_F(CommandsTest, KeyPressHeldDownRepeatsOnlyAfterTheDelay) {
  auto press = Make<TKeyPress>(59);
  press->Keys = "A";
  press->RepeatDelay = 0.5f;
  TProbe* pressed = AddProbe(press->OnPressed);
  Key('A') = 1;

  // The delay runs from the last trigger, not from the last execution. After the trigger at 0.6,
  // the times 0.9 and 1.05 are 0.3 and 0.45 later and give nothing; 1.2 is 0.6 later and fires;
  // 1.3 is only 0.1 after that.
  const std::pair<float, int> steps[] = {
      {0.2f, 0},  // below the delay after start-up
      {0.6f, 1}, {0.9f, 1}, {1.05f, 1}, {1.2f, 2}, {1.3f, 2},
  };
  for (auto [time, expected] : steps) {
    app->Time = time;
    press->Execute();
    EXPECT_EQ(pressed->Executed, expected) << "Time " << time;
  }
}

// TRefreshContent and TCallComponent ------------------------------------------------

TEST_F(CommandsTest, RefreshContentMarksChangedAndUpdatesAtOnce) {
  auto refresh = Make<TRefreshContent>(60);
  refresh->Execute();  // no component: nothing

  auto holder = Make<TRepeat>(57);
  // The content is created inside the holder's list, which gives it a chain of owners for the
  // change mark to climb.
  auto* content = static_cast<testing::TTestContent*>(CreateComponent(kContentId, holder->OnIteration));
  // Both marks are cleared first, so finding them set afterwards can only be the work of Execute.
  content->IsChanged = false;
  holder->IsChanged = false;
  refresh->Component = content;
  refresh->Execute();
  EXPECT_TRUE(content->IsChanged);
  EXPECT_TRUE(holder->IsChanged) << "the change reaches the owners";
  EXPECT_EQ(content->Updated, 1);
}

TEST_F(CommandsTest, CallComponentExecutesOnlyCommands) {
  auto call = Make<TCallComponent>(66);
  call->Execute();  // no component: nothing

  auto repeat = Make<TRepeat>(57);
  // Two runs from one call show that the target's own Execute was used, with its loop, and not
  // just a single pass over its members.
  repeat->Count = 2;
  TProbe* repeated = AddProbe(repeat->OnIteration);
  call->Component = repeat.get();
  call->Execute();
  EXPECT_EQ(repeated->Executed, 2);

  auto content = Make<testing::TTestContent>(kContentId);
  call->Component = content.get();
  call->Execute();
  EXPECT_EQ(content->Updated, 0) << "not a command: neither executed nor updated";
}

// TKTimer -----------------------------------------------------------------------------

TEST_F(CommandsTest, TimerFiresRepeatCountPlusOneTimes) {
  struct Case {
    int32_t repeatCount;
    int fires;
  };
  // Interval 1 with frames of 0.5 s: a firing every second execution.
  for (Case c : {Case{0, 1}, Case{2, 3}, Case{-1, 10}}) {
    auto timer = Make<TKTimer>(61);
    timer->Interval = 1;
    // RepeatCount is the number of firings after the first: 0 fires once and 2 fires three times.
    // -1 sets no limit, so 20 frames of 0.5 s make 10 s and ten firings.
    timer->RepeatCount = c.repeatCount;
    TProbe* fired = AddProbe(timer->OnTimer);
    app->DeltaTime = 0.5f;
    for (int frame = 0; frame < 20; frame++) timer->Execute();
    EXPECT_EQ(fired->Executed, c.fires) << "RepeatCount " << c.repeatCount;
    // The longest limited case needs 3 firings of 2 frames each, so it is over after 6 of the 20
    // frames. The remaining executions also check that a finished timer stays silent.
    EXPECT_EQ(timer->Finished, c.repeatCount != -1);
  }
}

// Each execution adds 0.1 and takes off a single interval of 0.05, so 0.05 is left over per frame
// and 0.25 after five. Firing until the surplus was used up would give two firings in the first
// frame.
TEST_F(CommandsTest, TimerShorterThanTheFrameFiresOncePerExecutionAndKeepsTheSurplus) {
  auto timer = Make<TKTimer>(61);
  timer->Interval = 0.05f;
  TProbe* fired = AddProbe(timer->OnTimer);
  app->DeltaTime = 0.1f;
  for (int frame = 1; frame <= 5; frame++) {
    timer->Execute();
    EXPECT_EQ(fired->Executed, frame);
    EXPECT_NEAR(timer->ElapsedTime, 0.05f * frame, 1e-5f);
  }
}

// Any elapsed time reaches an interval of zero, so without a special case the timer would fire on
// each execution. It must not even gather time.
TEST_F(CommandsTest, TimerWithZeroIntervalIsDisabled) {
  auto timer = Make<TKTimer>(61);
  TProbe* fired = AddProbe(timer->OnTimer);
  app->DeltaTime = 0.1f;
  timer->Execute();
  EXPECT_EQ(fired->Executed, 0);
  EXPECT_EQ(timer->ElapsedTime, 0);
}

// Web requests ------------------------------------------------------------------------

// A small HTTP/1.1 server on 127.0.0.1 with a port of the kernel's choosing, one
// thread per connection. "/held" answers only once released.
class LoopbackServer {
 public:
  static constexpr const char* kSmallBody = "hello from the loopback server\n";
  static constexpr const char* kHeldBody = "held body";
  // 614400 bytes, which is 90112 more than the 524288 a download keeps, so "/big" is certain to be
  // cut.
  static constexpr size_t kBigSize = 600 * 1024;

  // The address starts zeroed, so bind is asked for port 0 and getsockname then reads the real
  // port back. The socket is listening before the thread starts, so a client can connect as soon
  // as the constructor returns.
  LoopbackServer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback socket");
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
  }

  // The order matters: waiting "/held" threads are woken, the acceptor is stopped and joined, and
  // only then are the connection threads joined, because the acceptor may still be adding to that
  // vector.
  ~LoopbackServer() {
    {
      std::lock_guard guard(mutex);
      // Set under the mutex so that the change cannot fall between a waiting thread's check of the
      // flag and its going to sleep, which would lose the notification.
      stopping = true;
    }
    changed.notify_all();
    // Makes the blocked accept4 fail, which ends AcceptLoop. The descriptor is closed only after
    // the joins, so its number cannot be reused while the acceptor still holds it.
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    for (std::thread& connection : connections) connection.join();
    close(listener);
  }

  // The letter at position i is 'a' + i % 26, so position 27 holds 'b'. A piece lost or repeated
  // on the way shifts the pattern and shows in a comparison, unless its length is a multiple of
  // 26.
  static std::string BigBody() {
    std::string body(kBigSize, 0);
    for (size_t i = 0; i < body.size(); i++) body[i] = char('a' + i % 26);
    return body;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Looking up a path that was not requested inserts it with 0, which is why this method is not
  // const. The key is the whole request path, query included.
  int Requests(const std::string& path) {
    std::lock_guard guard(mutex);
    return requests[path];
  }
  std::string LastUserAgent() {
    std::lock_guard guard(mutex);
    return lastUserAgent;
  }
  // Returns once the requests have been received, not answered: Serve counts a request before it
  // builds the response, so a "/held" request is seen here while its client still waits. False
  // means 10 seconds passed without it.
  bool WaitForRequests(const std::string& path, int count) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, 10s, [&] { return requests[path] >= count; });
  }
  // The release is permanent: later requests for "/held" are answered at once, which the second
  // download in ExecutingWhileBusyStartsNoSecondRequest relies on.
  void ReleaseHeld() {
    {
      std::lock_guard guard(mutex);
      heldReleased = true;
    }
    changed.notify_all();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR) continue;
        return;  // shut down
      }
      connections.emplace_back([this, connection] { Serve(connection); });
    }
  }

  // Handles one request and then closes the connection. It runs on its own thread, so it takes the
  // mutex for the shared fields but not while sending.
  void Serve(int connection) {
    std::string request;
    char chunk[4096];
    // The header may arrive in several pieces, so reading goes on to the blank line that ends it.
    // A closed connection or an oversized header also ends the loop.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      request.append(chunk, size_t(got));
    }
    // In "GET /small HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
    // space at 10, 6 characters.
    const size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    std::string agent;
    // 12 is the length of "User-Agent: ". Without that header the agent stays empty.
    if (size_t at = request.find("User-Agent: "); at != std::string::npos)
      agent = request.substr(at + 12, request.find("\r\n", at) - at - 12);
    {
      // The agent and the count change under one lock, so whoever has seen the count through
      // WaitForRequests also reads the agent of that request or a later one.
      std::lock_guard guard(mutex);
      requests[path]++;
      lastUserAgent = agent;
    }
    changed.notify_all();

    std::string status = "200 OK", extra, body;
    if (path == "/small") {
      body = kSmallBody;
    } else if (path == "/big") {
      body = BigBody();
    } else if (path == "/redirect") {
      status = "302 Found";
      extra = "Location: /small\r\n";
    } else if (path == "/held") {
      std::unique_lock guard(mutex);
      // The wait gives up the mutex while it sleeps, so ReleaseHeld and the destructor can set
      // their flags. Checking stopping as well lets the destructor join this thread when nobody
      // released it.
      changed.wait(guard, [&] { return heldReleased || stopping; });
      body = kHeldBody;
    } else if (path != "/empty") {
      status = "404 Not Found";
    }
    const std::string response = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    // The client may hang up early (a cut download); that only ends the send.
    for (size_t sent = 0; sent < response.size();) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error; otherwise SIGPIPE would by default end the whole test
      // process.
      ssize_t wrote = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += size_t(wrote);
    }
    close(connection);
  }

  int listener = -1;
  int port = 0;
  std::thread acceptor;
  std::vector<std::thread> connections;  // touched by the acceptor only, until it is joined
  // Guards requests, lastUserAgent, heldReleased and stopping. The condition variable is notified
  // after a request is counted and after either flag is set.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> requests;
  std::string lastUserAgent;
  bool heldReleased = false;
  bool stopping = false;
};

// Frames as far as web requests are concerned: processing the queue on this thread.
bool PollUntil(const std::function<bool()>& done, void (*process)() = ProcessWebResults) {
  // Runs process before each check, so a result already queued is seen in the first pass. process
  // is a plain function pointer, so a lambda given for it cannot capture anything.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    process();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Passes an empty process step, so finished results stay in the queue and a test can still examine
// or drop them.
bool WaitForDownloadsToFinish() {
  return PollUntil([] { return RunningWebDownloads() == 0; }, [] {});
}

// The download count and the result queue outlive a single test, so both are brought to zero
// before and after each one.
class CommandsWebOpenTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ASSERT_TRUE(WaitForDownloadsToFinish());
    ProcessWebResults();  // nothing left over from other tests
  }
  // The server must go first: a download still waiting on "/held" would otherwise keep the count
  // above zero until the wait ran out.
  void TearDown() override {
    server.reset();  // releases held requests
    EXPECT_TRUE(WaitForDownloadsToFinish());
    ProcessWebResults();
    CommandsTest::TearDown();
  }

  // Url is a bare pointer, so the text has to outlive the command. Each string sits in its own
  // allocation because a short std::string keeps its characters inside the object, and they would
  // move when the vector grew.
  std::unique_ptr<TWebOpen> MakeDownload(const std::string& url) {
    auto web = Make<TWebOpen>(62);
    urls.push_back(std::make_unique<std::string>(url));
    web->Url = urls.back()->c_str();
    return web;
  }

  std::unique_ptr<LoopbackServer> server = std::make_unique<LoopbackServer>();
  std::vector<std::unique_ptr<std::string>> urls;
};

// Follows one result through its stages: running while the server holds the answer, finished but
// queued, then delivered by ProcessWebResults on the thread that calls it.
TEST_F(CommandsWebOpenTest, DownloadIsDeliveredOnTheMainThreadWhenResultsAreProcessed) {
  auto web = MakeDownload(server->Url("/held"));
  TProbe* onResult = AddProbe(web->OnResult);
  std::thread::id resultThread;
  onResult->OnExecute = [&] {
    resultThread = std::this_thread::get_id();
    EXPECT_STREQ(web->ResultString, LoopbackServer::kHeldBody) << "set before OnResult runs";
  };

  web->Execute();
  ASSERT_TRUE(server->WaitForRequests("/held", 1));
  EXPECT_TRUE(web->Busy);
  EXPECT_EQ(server->LastUserAgent(), "VRT");
  server->ReleaseHeld();
  ASSERT_TRUE(WaitForDownloadsToFinish());
  // Busy falls when the download ends, not when its result is delivered, so an idle command can
  // still have a result in the queue.
  EXPECT_FALSE(web->Busy);
  EXPECT_TRUE(WebResultsPending());
  EXPECT_EQ(onResult->Executed, 0) << "nothing runs before the queue is processed";

  ProcessWebResults();
  EXPECT_EQ(onResult->Executed, 1);
  EXPECT_EQ(resultThread, std::this_thread::get_id());
  EXPECT_FALSE(WebResultsPending());
  ProcessWebResults();
  EXPECT_EQ(onResult->Executed, 1) << "the queue was emptied";

  // The result is a managed string held by its root field.
  ManagedAlloc(16);
  CollectGarbage();
  EXPECT_STREQ(web->ResultString, LoopbackServer::kHeldBody);
}

TEST_F(CommandsWebOpenTest, ResponsesFollowRedirectsAndAreCutAtTheLimit) {
  const std::string big = LoopbackServer::BigBody();
  struct Case {
    const char* path;
    std::string expected;
  };
  const Case cases[] = {
      {"/redirect", LoopbackServer::kSmallBody},
      {"/big", big.substr(0, 524288)},
  };
  for (const Case& c : cases) {
    auto web = MakeDownload(server->Url(c.path));
    TProbe* onResult = AddProbe(web->OnResult);
    web->Execute();
    ASSERT_TRUE(PollUntil([&] { return onResult->Executed > 0; })) << c.path;
    // None of these bodies contains a zero byte, so comparing the result as a C string checks its
    // full length too.
    EXPECT_EQ(std::string(web->ResultString), c.expected) << c.path;
  }
}

// Three ways to end up without a body: an empty 200 response, a port nobody listens on, and text
// that is no URL. Each still clears Busy and runs OnResult, but leaves ResultString alone.
TEST_F(CommandsWebOpenTest, EmptyOrFailedDownloadStillCompletesAndKeepsThePreviousResult) {
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = std::stoi(gone.Url("").substr(17));
  }
  // This local array hides the fixture's member of the same name, where MakeDownload still stores
  // its copies.
  const std::string urls[] = {server->Url("/empty"), "http://127.0.0.1:" + std::to_string(closedPort) + "/",
                              "not a url"};
  for (const std::string& url : urls) {
    auto web = MakeDownload(url);
    web->ResultString = "previous";
    TProbe* onResult = AddProbe(web->OnResult);
    web->Execute();
    ASSERT_TRUE(PollUntil([&] { return onResult->Executed > 0; })) << url;
    EXPECT_STREQ(web->ResultString, "previous") << url;
    EXPECT_FALSE(web->Busy) << url;
  }
}

TEST_F(CommandsWebOpenTest, ExecutingWhileBusyStartsNoSecondRequest) {
  auto web = MakeDownload(server->Url("/held"));
  TProbe* onResult = AddProbe(web->OnResult);
  web->Execute();
  // Comes right after the first call, when the request need not have reached the server, so Busy
  // has to be set by Execute itself and not later by the download.
  web->Execute();
  ASSERT_TRUE(server->WaitForRequests("/held", 1));
  web->Execute();
  server->ReleaseHeld();
  ASSERT_TRUE(PollUntil([&] { return onResult->Executed > 0; }));
  EXPECT_EQ(server->Requests("/held"), 1);
  EXPECT_STREQ(web->ResultString, LoopbackServer::kHeldBody);

  // Idle again: the next execution downloads anew.
  web->Execute();
  ASSERT_TRUE(PollUntil([&] { return onResult->Executed > 1; }));
  EXPECT_EQ(server->Requests("/held"), 2);
}

// The command goes away while the server holds the answer, so the download finishes with nobody to
// report to. The probe is destroyed too, which is why the shared counter is compared.
TEST_F(CommandsWebOpenTest, DestroyingWhileTheDownloadRunsIsSafe) {
  auto web = MakeDownload(server->Url("/held"));
  AddProbe(web->OnResult);
  web->Execute();
  ASSERT_TRUE(server->WaitForRequests("/held", 1));
  web.reset();
  const int executions = TProbe::TotalExecutions;
  server->ReleaseHeld();
  ASSERT_TRUE(WaitForDownloadsToFinish());
  EXPECT_FALSE(WebResultsPending()) << "a download without its component is dropped";
  ProcessWebResults();
  EXPECT_EQ(TProbe::TotalExecutions, executions);
}

// Here the result is already queued when its command is destroyed, unlike in the previous test, so
// processing the queue has to cope with an entry whose owner is gone.
TEST_F(CommandsWebOpenTest, DestroyingAfterCompletionDropsTheQueuedResult) {
  auto web = MakeDownload(server->Url("/small"));
  AddProbe(web->OnResult);
  web->Execute();
  ASSERT_TRUE(WaitForDownloadsToFinish());
  ASSERT_TRUE(WebResultsPending());
  web.reset();
  const int executions = TProbe::TotalExecutions;
  ProcessWebResults();
  EXPECT_EQ(TProbe::TotalExecutions, executions);
  EXPECT_FALSE(WebResultsPending());
}

TEST_F(CommandsWebOpenTest, ResultOfAComponentDestroyedByAnEarlierOnResultIsSkipped) {
  auto first = MakeDownload(server->Url("/small"));
  auto second = MakeDownload(server->Url("/small"));
  TProbe* firstResult = AddProbe(first->OnResult);
  AddProbe(second->OnResult);
  first->Execute();
  // Waiting before the second download starts fixes the order in the queue: first, then second.
  ASSERT_TRUE(WaitForDownloadsToFinish());
  second->Execute();
  ASSERT_TRUE(WaitForDownloadsToFinish());

  int executionsAfterFirst = -1;
  firstResult->OnExecute = [&] {
    // Destroys the second command in the middle of ProcessWebResults, while its own result is
    // still due.
    second.reset();
    // This value already includes the first probe's current run, so any later rise could only come
    // from the second command's probe.
    executionsAfterFirst = TProbe::TotalExecutions;
  };
  ProcessWebResults();
  EXPECT_EQ(firstResult->Executed, 1);
  EXPECT_EQ(TProbe::TotalExecutions, executionsAfterFirst);
}

TEST_F(CommandsWebOpenTest, ApplicationUpdateProcessesTheQueue) {
  auto web = MakeDownload(server->Url("/small"));
  TProbe* onResult = AddProbe(web->OnResult);
  web->Execute();
  // The lambda below must convert to a plain function pointer and so cannot capture app; a static
  // variable can be used without capturing.
  static TKApplication* hookApplication;
  hookApplication = app.get();
  const bool delivered = PollUntil([&] { return onResult->Executed > 0; }, [] { hookApplication->UpdateAll(); });
  EXPECT_TRUE(delivered);
  EXPECT_STREQ(web->ResultString, LoopbackServer::kSmallBody);
}

// The 1024 added characters alone exceed the limit. Unlike a failed download, a rejected address
// starts nothing: Busy stays false and OnResult does not run.
TEST_F(CommandsWebOpenTest, AddressLongerThan1023CharactersIsRejected) {
  auto web = MakeDownload(server->Url("/small?") + std::string(1024, 'x'));
  TProbe* onResult = AddProbe(web->OnResult);
  web->Execute();
  EXPECT_FALSE(web->Busy);
  EXPECT_EQ(RunningWebDownloads(), 0);
  ProcessWebResults();
  EXPECT_EQ(onResult->Executed, 0);
  EXPECT_EQ(server->Requests("/small?" + std::string(1024, 'x')), 0);
}

// Browser requests --------------------------------------------------------------------

std::vector<std::string> launched;
// Takes the launcher's place and copies the text, so the record does not depend on how long the
// caller keeps its pointer.
void RecordLaunch(const char* address) { launched.push_back(address); }

class CommandsWebBrowserTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    launched.clear();
    BrowserLauncher = RecordLaunch;
  }
  void TearDown() override {
    // Set by name, not from a saved value: the tests take OpenInDesktopBrowser to be the launcher
    // in use outside this fixture.
    BrowserLauncher = OpenInDesktopBrowser;
    CommandsTest::TearDown();
  }
};

TEST_F(CommandsWebBrowserTest, OnlyWebAndMailAddressesOpenAndEveryRequestReleasesAllKeys) {
  const std::string longest = "http://example.com/" + std::string(1023 - 19, 'p');
  const std::string refusedScheme = "in the browser: only http, https and mailto addresses are opened";
  struct Case {
    std::string address;
    std::string launched;  // empty: refused
    std::string message;   // what stderr must hold for a refusal
  };
  const Case cases[] = {
      {"http://example.com/", "http://example.com/", ""},
      {"HTTPS://example.com/a?b=c", "HTTPS://example.com/a?b=c", ""},
      {"mailto:someone@example.com", "mailto:someone@example.com", ""},
      {longest, longest, ""},
      {"www.example.com/a", "https://www.example.com/a", ""},
      {"WWW.example.com:8080/", "https://WWW.example.com:8080/", ""},
      {longest + "p", "", "not opening an address of more than 1023 characters in the browser"},
      {"file:///etc/passwd", "", "not opening \"file:///etc/passwd\" " + refusedScheme},
      {"javascript:alert(1)", "", "not opening \"javascript:alert(1)\" " + refusedScheme},
      {"ftp://x", "", "voxa: not opening \"ftp://x\" " + refusedScheme + "\n"},
      {"httpx://example.com/", "", "not opening \"httpx://example.com/\" " + refusedScheme},
      {"example.com", "", "not opening \"example.com\" " + refusedScheme},
      {"wwwexample.com", "", "not opening \"wwwexample.com\" " + refusedScheme},
      {"", "", "not opening \"\" " + refusedScheme},
  };
  for (const Case& c : cases) {
    launched.clear();
    // Pressed anew for each address, so refused requests are also seen to release the keys.
    Key('W') = KeyStates[vk::MouseLeft] = 1;
    auto web = Make<TWebOpen>(62);
    web->Url = c.address.c_str();
    web->InBrowser = 1;
    TProbe* onResult = AddProbe(web->OnResult);
    ::testing::internal::CaptureStderr();
    web->Execute();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const bool opens = !c.launched.empty();
    EXPECT_EQ(launched, opens ? std::vector<std::string>{c.launched} : std::vector<std::string>{}) << c.address;
    if (opens) {
      EXPECT_EQ(errors, "") << c.address;
    } else {
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
      // A refusal writes exactly one line.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    // The bytes are added as int and cannot wrap around, so the sum is 0 only if both are up.
    EXPECT_EQ(Key('W') + KeyStates[vk::MouseLeft], 0) << c.address;
    EXPECT_FALSE(web->Busy);
    EXPECT_EQ(RunningWebDownloads(), 0);
    ProcessWebResults();
    EXPECT_EQ(onResult->Executed, 0) << "no download, no OnResult";
  }
}

// Browser requests do not block one another as downloads do: there is no Busy state to wait out,
// so three executions give three launches.
TEST_F(CommandsWebBrowserTest, EveryExecutionOpensTheAddressAgain) {
  auto web = Make<TWebOpen>(62);
  web->Url = "https://example.com/";
  web->InBrowser = 1;
  for (int i = 0; i < 3; i++) {
    Key('A') = 1;
    web->Execute();
    EXPECT_EQ(Key('A'), 0);
  }
  EXPECT_EQ(launched.size(), 3u);
}

// The real launcher with a stand-in xdg-open on PATH: the address arrives as one
// argument, uninterpreted, and the child is reaped.
TEST(CommandsBrowserLauncher, SpawnsXdgOpenWithTheAddressAsItsOnlyArgument) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("voxa_xdg_" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    std::ofstream script(folder / "xdg-open");
    // Writes the argument count, a bar and the first argument next to the script itself. The final
    // mv is a rename within one folder, so the polling loop below never sees a half-written file.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"${0%/*}/argument.tmp\"\n"
              "mv \"${0%/*}/argument.tmp\" \"${0%/*}/argument\"\n";
  }
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // The folder goes in front so that this xdg-open is found first; the old entries stay because
  // the script needs mv.
  setenv("PATH", (folder.string() + ":" + savedPath).c_str(), 1);

  // Full of characters a shell would act on. If one interpreted the address, it would split at '&'
  // or ';', or run touch and create the file checked for below.
  const std::string address = "http://example.com/?a=1&b=$(touch " + (folder / "pwned").string() + ");echo 'x' *";
  OpenInDesktopBrowser(address.c_str());
  setenv("PATH", savedPath.c_str(), 1);

  std::string argument;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       argument.empty() && std::chrono::steady_clock::now() < deadline;) {
    // Opened again on each pass; until the script has renamed its file the open fails and argument
    // stays empty. The zero delimiter makes getline read the whole file, not just a line.
    std::ifstream in(folder / "argument");
    std::getline(in, argument, '\0');
    if (argument.empty()) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(argument, "1|" + address);
  EXPECT_FALSE(fs::exists(folder / "pwned"));

  // No child of ours stays a zombie.
  auto zombies = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      // Entries without a readable stat line are skipped, which covers those that are not
      // processes and processes that end during the walk.
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The program name stands in parentheses and may itself contain spaces or ')', so only the
      // last ')' marks its end. The state letter and the parent's process id follow.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' && parent == getpid())
        count++;
    }
    return count;
  };
  bool reaped = false;
  // The child may end, or be reaped, some time after its file appears, so a zombie seen once is
  // not yet a failure.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !reaped && std::chrono::steady_clock::now() < deadline;) {
    reaped = zombies() == 0;
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace voxa
