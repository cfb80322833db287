#include "listing_loop.h"

#include <curl/curl.h>

#include <algorithm>

#include "multi_poll.h"

namespace vrixsdk {

using Clock = std::chrono::steady_clock;

struct ListingLoop::Slot {
  enum State { kIdle, kRunning, kPaused, kDone };
  Slot(std::unique_ptr<ListingClient> owned, std::shared_ptr<RequestPolicy> policy)
      : owner(std::move(owned)), client(owner->AsSplit()), context(std::move(policy)) {}
  std::unique_ptr<ListingClient> owner;
  SplitListingClient* client;  // null: each request runs whole on Start
  FetchContext context;
  ListingPage page;
  std::string path;
  std::string marker;
  void* tag = nullptr;
  int try_number = 0;
  State state = kIdle;
  CURL* easy = nullptr;  // while running
  Clock::time_point wake;  // while paused, on the policy's clock
  bool token_taken = false;  // this try's token was taken before its pause
};

struct ListingLoop::Multi {
  struct Deleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  std::unique_ptr<CURLM, Deleter> handle;
  MultiPoll poll;
};

ListingLoop::ListingLoop(std::vector<std::unique_ptr<ListingClient>> clients,
                         std::shared_ptr<RequestPolicy> policy, const ClientOptions& options)
    : policy_(std::move(policy)), cancel_(options.cancel), multi_(std::make_unique<Multi>()) {
  for (auto& client : clients) slots_.push_back(std::make_unique<Slot>(std::move(client), policy_));
  multi_->handle.reset(curl_multi_init());
  if (multi_->handle == nullptr) std::abort();
  // Every slot's connection stays open between its requests.
  curl_multi_setopt(multi_->handle.get(), CURLMOPT_MAXCONNECTS,
                    static_cast<long>(slots_.size()) * 2);
  multi_->poll.Attach(multi_->handle.get());
}

template <typename OnFinished>
void ListingLoop::ForEachFinished(const OnFinished& on_finished) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_->handle.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const int result = message->data.result;
    auto it = std::find_if(slots_.begin(), slots_.end(), [easy](const std::unique_ptr<Slot>& s) {
      return s->state == Slot::kRunning && s->easy == easy;
    });
    if (it != slots_.end()) on_finished(**it, result);
  }
}

ListingLoop::~ListingLoop() {
  CURLM* multi = multi_->handle.get();
  // A request in flight is finished first, as a worker thread finishes its
  // own: the peer sees every request it was sent through to its reply, and
  // nothing of this walk reaches it after the walk ended. Its page is
  // dropped and no other try follows; a cancellation ends the wait.
  while (running_ > 0 && !Cancelled()) {
    int still_running = 0;
    bool poll_failed = false;
    if (multi_->poll.WaitAndRun(multi, std::chrono::milliseconds(1000), &still_running,
                                &poll_failed) != CURLM_OK ||
        poll_failed) {
      break;
    }
    ForEachFinished([this](Slot& slot, int result) {
      RemoveTransfer(slot);
      slot.client->Finish(true, result, &slot.context.attempt);
      slot.state = Slot::kIdle;
    });
  }
  for (auto& slot : slots_) {
    if (slot->state == Slot::kRunning) curl_multi_remove_handle(multi, slot->easy);
  }
  // The connections close with the multi handle, while the clients whose
  // handles it may name still live; the callbacks must not see this go.
  multi_->poll.Detach(multi);
  multi_->handle.reset();
}

bool ListingLoop::HasFreeSlot() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const std::unique_ptr<Slot>& s) { return s->state == Slot::kIdle; });
}

bool ListingLoop::Busy() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const std::unique_ptr<Slot>& s) { return s->state != Slot::kIdle; });
}

bool ListingLoop::Cancelled() const {
  return policy_->Cancelled() || (cancel_ != nullptr && cancel_->load());
}

void ListingLoop::Start(const std::string& path, const std::string& marker, void* tag) {
  auto it = std::find_if(slots_.begin(), slots_.end(),
                         [](const std::unique_ptr<Slot>& s) { return s->state == Slot::kIdle; });
  if (it == slots_.end()) std::abort();  // the caller asks HasFreeSlot first
  Slot& slot = **it;
  slot.path = path;
  slot.marker = marker;
  slot.tag = tag;
  slot.try_number = 1;
  StartPage(slot.context, path, marker, &slot.page);
  BeginTry(slot);
}

// As each turn of RequestPolicy::Run begins: nothing more is tried once the
// requests are cancelled, and nothing is sent before its token's time.
void ListingLoop::BeginTry(Slot& slot) {
  if (Cancelled()) {
    EndFailedPage(Status::Cancelled(), &slot.page);
    slot.state = Slot::kDone;
    return;
  }
  if (!slot.token_taken) {
    if (const std::optional<Clock::time_point> go = policy_->TakeToken()) {
      slot.token_taken = true;
      slot.state = Slot::kPaused;
      slot.wake = *go;
      return;
    }
  }
  slot.token_taken = false;
  if (slot.client == nullptr) {
    slot.owner->List(slot.path, slot.marker, &slot.context.attempt);
    EndTry(slot);
    return;
  }
  void* easy = slot.client->Start(slot.path, slot.marker, &slot.context.attempt);
  if (easy == nullptr) {
    // Refused before any transfer: it ends here.
    slot.client->Finish(false, 0, &slot.context.attempt);
    EndTry(slot);
    return;
  }
  slot.easy = static_cast<CURL*>(easy);
  const CURLMcode added = curl_multi_add_handle(multi_->handle.get(), slot.easy);
  if (added != CURLM_OK) {
    slot.client->Finish(true, added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT,
                        &slot.context.attempt);
    slot.easy = nullptr;
    EndTry(slot);
    return;
  }
  slot.state = Slot::kRunning;
  ++running_;
  added_ = true;
}

void ListingLoop::RemoveTransfer(Slot& slot) {
  curl_multi_remove_handle(multi_->handle.get(), slot.easy);
  slot.easy = nullptr;
  --running_;
}

void ListingLoop::FinishTransfer(Slot& slot, int curl_result) {
  RemoveTransfer(slot);
  slot.client->Finish(true, curl_result, &slot.context.attempt);
  EndTry(slot);
}


// As each turn of RequestPolicy::Run ends: the page, another try now or
// after a pause, or the page's failure.
void ListingLoop::EndTry(Slot& slot) {
  Status status = FileTry(slot.context, &slot.page);
  if (status.ok()) {
    slot.state = Slot::kDone;
    return;
  }
  const std::optional<std::chrono::milliseconds> pause =
      policy_->NextTry(slot.try_number, &status);
  if (!pause) {
    EndFailedPage(status, &slot.page);
    slot.state = Slot::kDone;
    return;
  }
  ++slot.try_number;
  if (pause->count() > 0) {
    slot.state = Slot::kPaused;
    slot.wake = policy_->clock().Now() + *pause;
    return;
  }
  BeginTry(slot);
}

void ListingLoop::WaitForTimer(Clock::time_point wake) {
  // The policy's flag ends the clock's wait; the options' flag, when it is
  // another, is looked at every second.
  const std::atomic<bool>* cancel = policy_->cancel_flag().get();
  if (cancel == nullptr) cancel = cancel_.get();
  RequestClock& clock = policy_->clock();
  if (cancel_ != nullptr && cancel != cancel_.get()) {
    wake = std::min(wake, clock.Now() + std::chrono::seconds(1));
  }
  clock.WaitUntil(wake, cancel);
}

void ListingLoop::Run(bool block, const Done& done) {
  CURLM* multi = multi_->handle.get();
  bool any_done = false;
  bool any_paused = false;
  Clock::time_point first_wake = Clock::time_point::max();
  for (const auto& slot : slots_) {
    any_done = any_done || slot->state == Slot::kDone;
    if (slot->state != Slot::kPaused) continue;
    any_paused = true;
    first_wake = std::min(first_wake, slot->wake);
  }
  RequestClock& clock = policy_->clock();
  if (block && !any_done && running_ == 0 && any_paused && !Cancelled() &&
      first_wake > clock.Now()) {
    // Only timers to wait out: the clock waits for the first.
    WaitForTimer(first_wake);
  }
  // A wait only for what can end it, and none when a page is done already.
  std::chrono::milliseconds wait(block && !any_done && running_ > 0 ? 1000 : 0);
  if (any_paused) {
    wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(first_wake - clock.Now())));
  }
  int still_running = static_cast<int>(running_);
  CURLMcode mc = CURLM_OK;
  bool poll_failed = false;
  if (added_ && running_ > 0) {
    // Lets libcurl send what was added before the wait.
    mc = multi_->poll.Kick(multi, &still_running);
  }
  added_ = false;
  if (mc == CURLM_OK && running_ > 0) {
    mc = multi_->poll.WaitAndRun(multi, wait, &still_running, &poll_failed);
  }
  if (running_ > 0) {
    // What libcurl finished, then, as the blocking transport does, every
    // transfer of a cancelled run, a failed poll or a broken multi handle.
    ForEachFinished([this](Slot& slot, int result) { FinishTransfer(slot, result); });
    int broken = CURLE_OK;
    if (Cancelled()) {
      broken = CURLE_ABORTED_BY_CALLBACK;
    } else if (poll_failed) {
      broken = CURLE_RECV_ERROR;
    } else if (mc != CURLM_OK) {
      broken = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
    }
    if (broken != CURLE_OK) {
      for (auto& slot : slots_) {
        if (slot->state == Slot::kRunning) FinishTransfer(*slot, broken);
      }
    }
  }
  if (any_paused) {
    // In the order the timers end, so tokens go out in the order taken.
    const Clock::time_point after = clock.Now();
    const bool cancelled = Cancelled();
    std::vector<Slot*> due;
    for (auto& slot : slots_) {
      if (slot->state == Slot::kPaused && (slot->wake <= after || cancelled)) due.push_back(slot.get());
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Slot* a, const Slot* b) { return a->wake < b->wake; });
    for (Slot* slot : due) BeginTry(*slot);
  }
  for (auto& slot : slots_) {
    if (slot->state != Slot::kDone) continue;
    slot->state = Slot::kIdle;
    done(slot->tag, slot->page);
  }
}

}  // namespace vrixsdk
