#include "net/connection_threads.h"

#include <condition_variable>
#include <mutex>

#include "util/thread.h"

namespace tavro::net {

struct ConnectionThreads::Team {
  TakeNext Take;
  Settings Limits;

  mutable std::mutex TeamLock;  // guards every field below
  std::size_t Threads = 0;      // alive, including those being made
  std::size_t Ending = 0;       // of Threads, those that have decided to end
  std::size_t Followers = 0;    // waiting for the lead
  bool Leading = false;         // a thread waits in Take
  bool Ended = false;           // Take gave an empty Work: every thread ends
  std::condition_variable LeadFree;  // the lead is free, or Ended was set
  std::condition_variable LastEnded; // Threads has become 0
};

namespace {

using Team = ConnectionThreads::Team;

void RunThread(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& first);

// A new thread that serves `first` and then waits among the followers, or,
// without `first`, starts as a follower bound for the free lead. False when
// the system made none.
bool AddThread(const std::shared_ptr<Team>& team, ConnectionThreads::Work first = {}) {
  {
    std::lock_guard<std::mutex> lock(team->TeamLock);
    ++team->Threads;
  }
  try {
    StartDetachedThread(team->Limits.StackSize, [team, first = std::move(first)] { RunThread(team, first); });
    return true;
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(team->TeamLock);
    --team->Threads;
    return false;
  }
}

// Waits among the followers until the lead is free and takes it. False when
// this thread is to end: the team has ended, enough followers wait already,
// or it waited IdleTime in vain; then `last_of_burst` tells whether it leaves
// the leader alone. That is decided here, under the lock, among the threads
// that have not decided to end: followers that time out together would each
// still count the others if they looked at the threads alive.
bool TakeLead(Team& team, std::unique_lock<std::mutex>& lock, bool& last_of_burst) {
  const auto lead_free = [&team] { return !team.Leading || team.Ended; };
  if (!lead_free()) {
    if (team.Followers >= team.Limits.MaxFollowers) {
      ++team.Ending;
      return false;
    }
    ++team.Followers;
    const bool woken = team.LeadFree.wait_for(lock, team.Limits.IdleTime, lead_free);
    --team.Followers;
    if (!woken) {
      ++team.Ending;
      last_of_burst = team.Threads - team.Ending == 1;
      return false;
    }
  }
  if (team.Ended) {
    ++team.Ending;
    return false;
  }
  team.Leading = true;
  return true;
}

// Gives up the lead once the leader has a connection and a follower waits to
// take it. Without one the leader keeps it: false.
bool PassLead(Team& team) {
  {
    std::lock_guard<std::mutex> lock(team.TeamLock);
    if (team.Followers == 0) return false;
    team.Leading = false;
  }
  // After the unlock: a follower woken under the lock would at once wait for it.
  team.LeadFree.notify_one();
  return true;
}

// Gives up the lead to whichever thread asks for it next.
void DropLead(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  team.Leading = false;
  team.LeadFree.notify_one();
}

// Hands `work` to the thread that serves it while the leader goes on taking
// connections: a waiting follower takes the lead and the leader serves the
// work itself; without one, a new thread serves it, so that the next accept
// waits only for the thread's creation, not for its first turn on a core.
// True when the caller is still the leader.
bool HandOff(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& work) {
  if (!PassLead(*team)) {
    if (AddThread(team, work)) return true;
    // No thread can be made: this one serves the connection and then waits
    // for the lead again. Connections wait, none is lost.
    DropLead(*team);
  }
  work();
  return false;
}

void EndTeam(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  ++team.Ending;  // the leader that saw the end
  team.Leading = false;
  team.Ended = true;
  team.LeadFree.notify_all();
}

// For a thread that TakeLead or EndTeam has told to end.
void LeaveTeam(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  --team.Ending;
  if (--team.Threads == 0) team.LastEnded.notify_all();
}

// Takes connections while it leads, as long as it keeps the lead.
// False once the team has ended.
bool Lead(const std::shared_ptr<Team>& team) {
  for (;;) {
    ConnectionThreads::Work work = team->Take();
    if (!work) {
      EndTeam(*team);
      return false;
    }
    if (!HandOff(team, work)) return true;
  }
}

void RunThread(const std::shared_ptr<Team>& team, const ConnectionThreads::Work& first) {
  if (first) first();
  bool last_of_burst = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(team->TeamLock);
      if (!TakeLead(*team, lock, last_of_burst)) break;
    }
    if (!Lead(team)) break;
  }
  if (last_of_burst && team->Limits.AfterBurst) team->Limits.AfterBurst();
  LeaveTeam(*team);
}

}  // namespace

ConnectionThreads::ConnectionThreads(TakeNext take_next, Settings settings) : Shared(std::make_shared<Team>()) {
  Shared->Take = std::move(take_next);
  Shared->Limits = settings;
}

ConnectionThreads::~ConnectionThreads() {
  std::unique_lock<std::mutex> lock(Shared->TeamLock);
  Shared->LastEnded.wait(lock, [this] { return Shared->Threads == 0; });
}

void ConnectionThreads::Start() {
  {
    std::lock_guard<std::mutex> lock(Shared->TeamLock);
    ++Shared->Threads;
  }
  try {
    StartDetachedThread(Shared->Limits.StackSize, [team = Shared] { RunThread(team, {}); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(Shared->TeamLock);
    --Shared->Threads;
    throw;
  }
}

std::size_t ConnectionThreads::Threads() const {
  std::lock_guard<std::mutex> lock(Shared->TeamLock);
  return Shared->Threads;
}

std::size_t ConnectionThreads::Waiting() const {
  std::lock_guard<std::mutex> lock(Shared->TeamLock);
  return Shared->Followers + (Shared->Leading ? 1 : 0);
}

}  // namespace tavro::net
