// Commands: the loop, branch, key, refresh, timer and call commands run on the
// thread that executes their list. Web downloads run on one detached thread per
// request (in the browser, as the page's fetch); results meet the main thread
// through the completed-request queue.
#include "vm/commands.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/web.h"
#include "vm/script_host.h"
#include "vm/strings.h"
#include "vm/vm.h"

namespace voxa {

namespace {

constexpr size_t kDownloadLimit = 524288;
// Addresses travel in buffers of 1,024 bytes.
constexpr size_t kMaxAddressLength = 1023;

float ApplicationTime(TKComponent& component) {
  ScriptHost* host = GetScriptHost();
  return host ? host->Time(component) : 0;
}

float ApplicationDeltaTime(TKComponent& component) {
  ScriptHost* host = GetScriptHost();
  return host ? host->DeltaTime(component) : 0;
}

}  // namespace

// Loops, branches, keys, refresh, timers ---------------------------------------

void TRepeat::Execute() {
  Iteration = 0;
  if (WhileExpression->Count == 0) {
    const int32_t count = Count;
    for (int32_t i = 0; i < count; i++) {
      OnIteration->ExecuteCommands();
      Iteration++;
    }
    return;
  }
  while (IsTrue(RunCodeFloat(WhileExpression))) {
    OnIteration->ExecuteCommands();
    Iteration++;
  }
}

void TRepeat::Update() { OnIteration->UpdateComponents(); }

void TCondition::Execute() {
  const bool holds = Expression->Count == 0 || IsTrue(RunCodeFloat(Expression));
  (holds ? OnTrue : OnFalse)->ExecuteCommands();
}

void TCondition::Update() {
  OnTrue->UpdateComponents();
  OnFalse->UpdateComponents();
}

void TKeyPress::Execute() {
  const char single[2] = {char(CharCode), 0};
  const char* keys = Keys && Keys[0] ? Keys : single;
  const float time = ApplicationTime(*this);
  if (time < LastTriggerTime + RepeatDelay) return;
  for (int32_t i = 0; keys[i]; i++) {
    if (!IsKeyDown(uint8_t(keys[i]))) continue;
    KeyIndex = i;
    OnPressed->ExecuteCommands();
    LastTriggerTime = time;
    return;
  }
}

void TRefreshContent::Execute() {
  if (!Component) return;
  Component->Change();
  Component->Update();
}

void TKTimer::Execute() {
  if (Interval == 0 || Finished) return;
  ElapsedTime += ApplicationDeltaTime(*this);
  if (ElapsedTime < Interval) return;
  ElapsedTime -= Interval;
  OnTimer->ExecuteCommands();
  if (RepeatCount == -1) return;
  FireCount++;
  Finished = FireCount > RepeatCount;
}

void TCallComponent::Execute() {
  if (auto* command = dynamic_cast<TCommand*>(Component)) command->Execute();
}

// Web requests -----------------------------------------------------------------

struct WebRequest {
  // Cut (set to null) when the component is destroyed. Guarded by the queue lock.
  TWebOpen* Owner = nullptr;
  // Written before the download's thread starts, read-only afterwards.
  std::string Address;
  // Written by the download's thread under the queue lock once it is complete.
  std::string Body;
};

namespace {

struct CompletedQueue {
  // Re-entrant: OnResult runs under it and may start or destroy web requests.
  std::recursive_mutex lock;
  std::vector<std::shared_ptr<WebRequest>> requests;
};

// Lives for the whole process: detached download threads may still finish after
// static destructors have run.
CompletedQueue& Completed() {
  static auto* queue = new CompletedQueue();
  return *queue;
}

std::atomic<int> runningDownloads{0};

// Success or failure, the request completes: the component becomes idle and its
// OnResult runs in the next frame.
void CompleteDownload(std::shared_ptr<WebRequest> request, std::string body) {
  {
    CompletedQueue& queue = Completed();
    std::lock_guard guard(queue.lock);
    if (TWebOpen* owner = request->Owner) {
      request->Body = std::move(body);
      owner->Busy = false;
      queue.requests.push_back(std::move(request));
    }
  }
  runningDownloads--;
}

// The download's thread.
void RunDownload(std::shared_ptr<WebRequest> request) {
  std::string body = DownloadUrl(request->Address, kDownloadLimit);
  CompleteDownload(std::move(request), std::move(body));
}

void StartDownload(TWebOpen& component, const char* address) {
  auto request = std::make_shared<WebRequest>();
  request->Owner = &component;
  request->Address = address;
  CompletedQueue& queue = Completed();
  {
    std::lock_guard guard(queue.lock);
    component.Request = request;
    component.Busy = true;
  }
  runningDownloads++;
  if (kPageDownloads) {
    // The page's fetch completes it between two frames.
    StartPageDownload(request->Address, kDownloadLimit,
                      [request](std::string body) { CompleteDownload(request, std::move(body)); });
    return;
  }
  if (!VOXA_THREADS) {
    // No thread to wait on: the download completes before the call returns.
    RunDownload(std::move(request));
    return;
  }
  try {
    std::thread(RunDownload, request).detach();
  } catch (const std::system_error&) {
    // No thread to run it: the request never started, so the component stays usable.
    std::lock_guard guard(queue.lock);
    request->Owner = nullptr;
    component.Request.reset();
    component.Busy = false;
    runningDownloads--;
  }
}

}  // namespace

BrowserLaunchFunction BrowserLauncher = OpenInDesktopBrowser;

bool IsBrowserAddress(const char* address) {
  const char* colon = std::strchr(address, ':');
  if (!colon) return false;
  const std::string_view scheme(address, size_t(colon - address));
  for (const char* allowed : {"http", "https", "mailto"}) {
    if (scheme.size() == std::strlen(allowed) && strncasecmp(scheme.data(), allowed, scheme.size()) == 0) return true;
  }
  return false;
}

TWebOpen::~TWebOpen() {
  CompletedQueue& queue = Completed();
  std::lock_guard guard(queue.lock);
  if (Request) Request->Owner = nullptr;
  // Completed but not yet delivered: the entries stay (ProcessWebResults may be
  // walking them right now) and are skipped.
  for (auto& request : queue.requests) {
    if (request->Owner == this) request->Owner = nullptr;
  }
}

namespace {

// Browsers take a bare "www." host for a web address; so does the runtime.
std::string BrowserAddress(const char* address) {
  if (strncasecmp(address, "www.", 4) == 0) return std::string("https://") + address;
  return address;
}

void OpenInBrowser(const char* address) {
  if (strnlen(address, kMaxAddressLength + 1) > kMaxAddressLength) {
    std::fprintf(stderr, "voxa: not opening an address of more than %zu characters in the browser\n",
                 kMaxAddressLength);
    return;
  }
  const std::string opened = BrowserAddress(address);
  if (!IsBrowserAddress(opened.c_str())) {
    std::fprintf(stderr, "voxa: not opening \"%s\" in the browser: only http, https and mailto addresses are opened\n",
                 address);
    return;
  }
  BrowserLauncher(opened.c_str());
}

}  // namespace

void TWebOpen::Execute() {
  if (Busy) return;
  const char* address = Url ? Url : EmptyString;
  if (InBrowser) {
    // The browser takes the focus, so no key release will reach the window.
    std::memset(KeyStates, 0, sizeof KeyStates);
    OpenInBrowser(address);
    return;
  }
  if (strnlen(address, kMaxAddressLength + 1) > kMaxAddressLength) return;
  StartDownload(*this, address);
}

void ProcessWebResults() {
  CompletedQueue& queue = Completed();
  std::lock_guard guard(queue.lock);
  // Indexed: OnResult may destroy components, which cuts their entries' owners,
  // but nothing is appended while this thread holds the lock.
  for (size_t i = 0; i < queue.requests.size(); i++) {
    WebRequest& request = *queue.requests[i];
    TWebOpen* owner = request.Owner;
    if (!owner) continue;
    // The string is made here, on the collector's thread, so no collection can
    // free it before the root field points at it.
    if (!request.Body.empty()) owner->ResultString = ManagedString(request.Body.data(), request.Body.size());
    std::string().swap(request.Body);
    owner->OnResult->ExecuteCommands();
  }
  queue.requests.clear();
}

bool WebResultsPending() {
  CompletedQueue& queue = Completed();
  std::lock_guard guard(queue.lock);
  return !queue.requests.empty();
}

int RunningWebDownloads() { return runningDownloads; }

// Properties ---------------------------------------------------------------------

void TRepeat::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddInteger("Count", Count).Describe("iterations when WhileExpression is empty");
  list.AddComponentList("OnIteration", OnIteration).Describe("the commands to repeat");
  list.AddExpression("WhileExpression", WhileExpression)
      .Describe("condition code; when not empty it decides instead of Count");
  list.AddInteger("Iteration", Iteration).MarkTransient().Describe("completed iterations of the current execution");
}

void TCondition::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("condition code; non-zero runs OnTrue");
  list.AddComponentList("OnTrue", OnTrue).Describe("commands run when the condition holds");
  list.AddComponentList("OnFalse", OnFalse).Describe("commands run otherwise");
}

void TKeyPress::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddString("Keys", Keys)
      .MarkManagedRoot()
      .Describe("one character per key: A-Z 0-9 space, ^ _ < > arrows, { | } mouse buttons");
  list.AddByte("CharCode", CharCode).Describe("a single key character, used when Keys is empty");
  list.AddFloat("RepeatDelay", RepeatDelay).Describe("minimum seconds between two triggers");
  list.AddComponentList("OnPressed", OnPressed).Describe("commands run when a key is down");
  list.AddInteger("KeyIndex", KeyIndex).MarkTransient().Describe("position in Keys of the key that triggered last");
}

void TRefreshContent::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Component", Component).Describe("the content to rebuild now");
}

void TKTimer::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentList("OnTimer", OnTimer).Describe("commands run when the timer fires");
  list.AddFloat("Interval", Interval).Describe("seconds between firings; 0 disables the timer");
  list.AddInteger("RepeatCount", RepeatCount, -1).Describe("-1 fires forever; n fires n + 1 times");
  list.AddFloat("ElapsedTime", ElapsedTime).MarkTransient().Describe("seconds gathered toward the next firing");
}

void TWebOpen::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddString("Url", Url).MarkManagedRoot().Describe("the address to open");
  list.AddString("ResultString", ResultString).MarkTransient().MarkManagedRoot().Describe("the downloaded text");
  list.AddBoolean("InBrowser", InBrowser).Describe("open the address in the browser instead of downloading it");
  list.AddComponentList("OnResult", OnResult).Describe("commands run when a download has finished");
}

void TCallComponent::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Component", Component).Describe("the command to execute");
}

}  // namespace voxa
