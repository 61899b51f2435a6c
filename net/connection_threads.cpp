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
  std::size_t Followers = 0;    // waiting for the lead
  bool Leading = false;         // a thread waits in Take
  bool Ended = false;           // Take gave an empty Work: every thread ends
  std::condition_variable LeadFree;  // the lead is free, or Ended was set
  std::condition_variable LastEnded; // Threads has become 0
};

namespace {

using Team = ConnectionThreads::Team;

void RunThread(const std::shared_ptr<Team>& team);

// A new thread that starts as a follower bound for the free lead. False when
// the system made none.
bool AddThread(const std::shared_ptr<Team>& team) {
  {
    std::lock_guard<std::mutex> lock(team->TeamLock);
    ++team->Threads;
  }
  try {
    StartDetachedThread(team->Limits.StackSize, [team] { RunThread(team); });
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
// the leader alone.
bool TakeLead(Team& team, std::unique_lock<std::mutex>& lock, bool& last_of_burst) {
  const auto lead_free = [&team] { return !team.Leading || team.Ended; };
  if (!lead_free()) {
    if (team.Followers >= team.Limits.MaxFollowers) return false;
    ++team.Followers;
    const bool woken = team.LeadFree.wait_for(lock, team.Limits.IdleTime, lead_free);
    --team.Followers;
    if (!woken) {
      last_of_burst = team.Threads == 2;
      return false;
    }
  }
  if (team.Ended) return false;
  team.Leading = true;
  return true;
}

// Gives up the lead once the leader has a connection: wakes a follower, or
// says that a new thread must take the lead.
bool PassLead(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  team.Leading = false;
  if (team.Followers == 0) return false;
  team.LeadFree.notify_one();
  return true;
}

void EndTeam(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  team.Leading = false;
  team.Ended = true;
  team.LeadFree.notify_all();
}

void LeaveTeam(Team& team) {
  std::lock_guard<std::mutex> lock(team.TeamLock);
  if (--team.Threads == 0) team.LastEnded.notify_all();
}

void RunThread(const std::shared_ptr<Team>& team) {
  bool last_of_burst = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(team->TeamLock);
      if (!TakeLead(*team, lock, last_of_burst)) break;
    }
    ConnectionThreads::Work work = team->Take();
    if (!work) {
      EndTeam(*team);
      break;
    }
    // When no thread can be made, this one takes the lead again once its
    // connection has been served: connections wait, none is lost.
    if (!PassLead(*team)) AddThread(team);
    work();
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
    StartDetachedThread(Shared->Limits.StackSize, [team = Shared] { RunThread(team); });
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
