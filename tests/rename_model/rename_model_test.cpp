// The rename protocol over a model file system, with other callers and
// other programs interleaved at every step: every schedule of a few actors
// up to a bound on preemptions, seeded random schedules of many callers,
// and a kill at every step followed by a later call. After each schedule:
//  (a) no file is lost unless a call that asked to replace answered 1, or
//      another program replaced or removed it;
//  (b) a 1 means the call's own file reached its destination by the call's
//      own step, and its source name no longer holds it;
//  (c) no file is under two names;
//  (d) a 0 leaves the call's file at its source, with a reason;
//  (e) a temporary name is left only in the states the protocol lists;
//  (f) every call ends within its bound of steps.
// TAMVORN_MODEL_PREEMPTIONS and TAMVORN_MODEL_SEEDS make the run longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model_fs.h"
#include "scheduler.h"

namespace tamvorn::testing::model {
namespace {

constexpr uint32_t StepLimit = 600;

uint32_t FromEnvironment(const char *name, uint32_t fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

struct Call {
  std::string from, to;
  bool overwrite;
};

// What other programs do, as a script of steps.
struct Other {
  enum Action { CreateIfMissing, RenameOver, LinkOver, Remove, Hold, Release, DropCaches } action;
  std::string path, from;
};

struct Scenario {
  const char *name;
  Kind kind;
  std::vector<std::pair<std::string, std::string>> files; // path, contents
  std::set<std::string> unwritable;                       // directories
  std::vector<Call> calls;
  std::vector<std::vector<Other>> others;
};

struct Outcome {
  std::vector<int> results;
  std::vector<uint32_t> errors;
  bool ended;
  std::map<std::string, std::string> contents;
  std::vector<Loss> losses;
  std::vector<Arrival> arrivals;
  std::map<int, std::string> sources;
  std::string created; // contents that other programs created
};

bool IsTemporary(const std::string &path) { return path.find("/.tamvorn-") != std::string::npos; }

void RunOther(const std::vector<Other> &script, std::string *created, int index) {
  int round = 0;
  for (const Other &step : script) {
    const std::string contents = "other" + std::to_string(index) + "-" + std::to_string(round++);
    switch (step.action) {
    case Other::CreateIfMissing:
      if (other::CreateIfMissing(step.path, contents))
        *created += contents + " ";
      break;
    case Other::RenameOver:
      other::RenameOver(step.from, step.path);
      break;
    case Other::LinkOver:
      other::LinkOver(step.from, step.path);
      break;
    case Other::Remove:
      other::Remove(step.path);
      break;
    case Other::Hold:
      other::Hold(step.path);
      break;
    case Other::Release:
      other::Release(step.path);
      break;
    case Other::DropCaches:
      other::DropCaches();
      break;
    }
  }
}

Outcome RunOnce(const Scenario &scenario, const Schedule &schedule, Scheduler *scheduler) {
  FileSystem fs;
  fs.kind = scenario.kind;
  fs.unwritableDirs = scenario.unwritable;
  for (const auto &[path, contents] : scenario.files)
    fs.Create(path, contents);
  UseFileSystem(&fs);
  Outcome outcome;
  outcome.results.assign(scenario.calls.size(), -1);
  outcome.errors.assign(scenario.calls.size(), 0);
  std::vector<std::function<void()>> actors;
  for (size_t i = 0; i < scenario.calls.size(); ++i)
    actors.push_back([&, i] {
      const Call &call = scenario.calls[i];
      outcome.results[i] = RenameOn(scenario.kind, call.from, call.to, call.overwrite, &outcome.errors[i]);
    });
  for (size_t i = 0; i < scenario.others.size(); ++i)
    actors.push_back([&, i] { RunOther(scenario.others[i], &outcome.created, static_cast<int>(i)); });
  outcome.ended = scheduler->Run(actors, schedule, StepLimit);
  outcome.contents = fs.Contents();
  outcome.losses = fs.losses;
  outcome.arrivals = fs.arrivals;
  outcome.sources = fs.sources;
  UseFileSystem(nullptr);
  return outcome;
}

std::string InitialAt(const Scenario &scenario, const std::string &path) {
  for (const auto &[at, contents] : scenario.files)
    if (at == path)
      return contents;
  return "";
}

bool IsOthersActor(const Scenario &scenario, int actor) {
  return actor >= static_cast<int>(scenario.calls.size());
}

// Whether a path is one that some actor other than call `self` aims at.
bool OthersAimAt(const Scenario &scenario, size_t self, const std::string &path) {
  for (size_t i = 0; i < scenario.calls.size(); ++i)
    if (i != self && (scenario.calls[i].to == path || scenario.calls[i].from == path))
      return true;
  for (const auto &script : scenario.others)
    for (const Other &step : script)
      if (step.path == path || step.from == path)
        return true;
  return false;
}

// Where a call that was killed may leave its files: what the protocol
// lists, each under one name. `killed` is the call killed, or -1.
std::string Unexplained(const Scenario &scenario, const Outcome &outcome, int killed) {
  if (!outcome.ended)
    return "a call did not end within its bound (f)";
  std::map<std::string, int> names;
  for (const auto &[path, contents] : outcome.contents)
    if (!contents.empty())
      ++names[contents];
  // A second name that another program linked is that program's doing, so
  // long as no private name is among them.
  const auto linkedByOthers = [&](const std::string &contents) {
    for (const auto &[path, there] : outcome.contents)
      if (there == contents && IsTemporary(path))
        return false;
    for (const Arrival &arrival : outcome.arrivals)
      if (arrival.content == contents && IsOthersActor(scenario, arrival.actor))
        return true;
    return false;
  };
  for (const auto &[contents, count] : names)
    if (count > 1 && !linkedByOthers(contents))
      return "(c) " + contents + " is under " + std::to_string(count) + " names";
  const auto legitLoss = [&](const std::string &contents) {
    for (const Loss &loss : outcome.losses) {
      if (loss.content != contents)
        continue;
      if (IsOthersActor(scenario, loss.actor) || loss.actor == killed)
        return true;
      const size_t call = static_cast<size_t>(loss.actor);
      if (outcome.results[call] == 1 && scenario.calls[call].overwrite)
        return true;
    }
    return false;
  };
  std::vector<std::string> everything;
  for (const auto &[path, contents] : scenario.files)
    everything.push_back(contents);
  for (const std::string &contents : everything)
    if (names.count(contents) == 0 && !legitLoss(contents))
      return "(a) " + contents + " is lost";
  for (size_t i = 0; i < scenario.calls.size(); ++i) {
    if (static_cast<int>(i) == killed)
      continue;
    const Call &call = scenario.calls[i];
    const std::string own = InitialAt(scenario, call.from);
    const auto at = outcome.contents.find(call.from);
    const std::string atSource = at == outcome.contents.end() ? "" : at->second;
    if (outcome.results[i] == 1) {
      // Its own file: the one it held as its source, taken there by a step of
      // its own, or linked there by another program, the call then removing
      // its other names.
      const auto held = outcome.sources.find(static_cast<int>(i));
      bool arrived = false;
      for (const Arrival &arrival : outcome.arrivals)
        arrived = arrived ||
                  ((arrival.actor == static_cast<int>(i) || IsOthersActor(scenario, arrival.actor)) &&
                   arrival.to == call.to && held != outcome.sources.end() && arrival.content == held->second);
      if (!arrived)
        return "(b) call " + std::to_string(i) + " answered 1 without a step of its own onto " + call.to;
      if (!own.empty() && atSource == own && !OthersAimAt(scenario, i, call.from))
        return "(b) call " + std::to_string(i) + " answered 1 and its source still holds " + own;
    } else {
      if (outcome.errors[i] == 0)
        return "(d) call " + std::to_string(i) + " answered 0 without a reason";
      if (!OthersAimAt(scenario, i, call.from) && atSource != own)
        return "(d) call " + std::to_string(i) + " answered 0 and its source holds '" + atSource + "'";
    }
  }
  for (const auto &[path, contents] : outcome.contents) {
    if (!IsTemporary(path) || killed >= 0)
      continue;
    // A 0 may leave its own file under a private name where another party
    // took the name it had freed for an instant; nothing else.
    bool listed = false;
    for (size_t i = 0; i < scenario.calls.size(); ++i)
      listed =
          listed || (outcome.results[i] == 0 && (contents == InitialAt(scenario, scenario.calls[i].from) ||
                                                 contents == InitialAt(scenario, scenario.calls[i].to)));
    if (!listed)
      return "(e) " + path + " holds " + contents;
  }
  return "";
}

struct Coverage {
  uint64_t schedules = 0;
  uint64_t leftovers = 0;
};

// Every schedule within `bound` preemptions; the first that breaks an
// invariant is reported.
std::string EverySchedule(const Scenario &scenario, uint32_t bound, Coverage *coverage) {
  Scheduler scheduler;
  Schedule schedule;
  do {
    const Outcome outcome = RunOnce(scenario, schedule, &scheduler);
    ++coverage->schedules;
    for (const auto &[path, contents] : outcome.contents)
      coverage->leftovers += IsTemporary(path) ? 1 : 0;
    const std::string wrong = Unexplained(scenario, outcome, -1);
    if (!wrong.empty()) {
      std::string prefix;
      for (const uint32_t choice : schedule.prefix)
        prefix += std::to_string(choice);
      return wrong + " (schedule " + prefix + ")";
    }
  } while (NextPrefix(scheduler.decisions(), bound, &schedule.prefix));
  return "";
}

const std::string A = "/A/d/", B = "/B/d/", S = "/A/s/";

std::vector<Other> Script(std::initializer_list<Other> steps) { return steps; }

// The interleavings that each once broke a call's word, and the races
// around them, on each kind of file system.
std::vector<Scenario> NamedScenarios() {
  std::vector<Scenario> scenarios;
  for (const Kind kind : {Kind::Linux, Kind::Fuse, Kind::Windows}) {
    scenarios.push_back({"a source that cannot go, onto a file that a rival replaces",
                         kind,
                         {{S + "src", "alpha"}, {B + "dst", "beta"}, {B + "rival", "gamma"}},
                         {"/A/s"},
                         {{S + "src", B + "dst", true}, {B + "rival", B + "dst", true}},
                         {}});
    scenarios.push_back({"a and b traded at once in one directory",
                         kind,
                         {{A + "a", "alpha"}, {A + "b", "beta"}},
                         {},
                         {{A + "a", A + "b", true}, {A + "b", A + "a", true}},
                         {}});
    for (const bool across : {false, true}) {
      const std::string from = (across ? S : A) + "src", to = (across ? B : A) + "dst";
      const Other create{Other::CreateIfMissing, to, ""};
      scenarios.push_back({across ? "an updater creates the destination whenever it is free, across"
                                  : "an updater creates the destination whenever it is free",
                           kind,
                           {{from, "alpha"}, {to, "beta"}},
                           {},
                           {{from, to, true}},
                           {Script({create, create, create})}});
    }
    scenarios.push_back({"onto a directory the caller may not change",
                         kind,
                         {{S + "src", "alpha"}, {A + "dst", "beta"}},
                         {"/A/d"},
                         {{S + "src", A + "dst", true}},
                         {}});
    scenarios.push_back(
        {"two callers onto one file while a program renames over it and removes it",
         kind,
         {{A + "one", "alpha"}, {B + "two", "gamma"}, {A + "dst", "beta"}, {A + "mine", "delta"}},
         {},
         {{A + "one", A + "dst", true}, {B + "two", A + "dst", true}},
         {Script({{Other::RenameOver, A + "dst", A + "mine"}, {Other::Remove, A + "dst", ""}})}});
    if (kind != Kind::Windows)
      scenarios.push_back({"a program links the caller's source over the destination",
                           kind,
                           {{A + "src", "alpha"}, {A + "dst", "beta"}},
                           {},
                           {{A + "src", A + "dst", true}},
                           {Script({{Other::LinkOver, A + "dst", A + "src"}})}});
    scenarios.push_back({"two callers to a free name while a program holds and creates it",
                         kind,
                         {{A + "one", "alpha"}, {S + "two", "gamma"}},
                         {},
                         {{A + "one", A + "dst", false}, {S + "two", A + "dst", true}},
                         {Script({{Other::CreateIfMissing, A + "dst", ""},
                                  {Other::Hold, A + "dst", ""},
                                  {Other::Release, A + "dst", ""},
                                  {Other::DropCaches, "", ""}})}});
  }
  return scenarios;
}

const char *KindName(Kind kind) {
  return kind == Kind::Linux ? "linux" : kind == Kind::Fuse ? "fuse" : "windows";
}

TEST(RenameModel, EveryScheduleOfTheNamedRacesKeepsEveryCallsWord) {
  const uint32_t bound = FromEnvironment("TAMVORN_MODEL_PREEMPTIONS", 2);
  Coverage total;
  for (const Scenario &scenario : NamedScenarios()) {
    SCOPED_TRACE(std::string(KindName(scenario.kind)) + ": " + scenario.name);
    Coverage coverage;
    EXPECT_EQ(EverySchedule(scenario, bound, &coverage), "");
    if (coverage.leftovers > 0)
      std::printf("%s, %s: %llu of %llu schedules leave a temporary name\n", KindName(scenario.kind),
                  scenario.name, static_cast<unsigned long long>(coverage.leftovers),
                  static_cast<unsigned long long>(coverage.schedules));
    total.schedules += coverage.schedules;
    total.leftovers += coverage.leftovers;
  }
  RecordProperty("schedules", std::to_string(total.schedules));
  RecordProperty("leftovers", std::to_string(total.leftovers));
  std::printf("%llu schedules within %u preemptions, %llu temporary names left\n",
              static_cast<unsigned long long>(total.schedules), bound,
              static_cast<unsigned long long>(total.leftovers));
}

// An updater that creates the destination only where it is free never
// finds it free: with overwrite the name goes from one file to the next.
TEST(RenameModel, AnUpdaterNeverFindsTheNameFree) {
  for (const Scenario &scenario : NamedScenarios()) {
    if (std::string(scenario.name).find("updater") == std::string::npos)
      continue;
    SCOPED_TRACE(std::string(KindName(scenario.kind)) + ": " + scenario.name);
    Scheduler scheduler;
    Schedule schedule;
    do {
      const Outcome outcome = RunOnce(scenario, schedule, &scheduler);
      std::string prefix;
      for (const uint32_t choice : schedule.prefix)
        prefix += std::to_string(choice);
      ASSERT_EQ(outcome.created, "") << "schedule " << prefix << " results " << outcome.results[0];
    } while (NextPrefix(scheduler.decisions(), 2, &schedule.prefix));
  }
}

// Many callers at once, in seeded random orders.
TEST(RenameModel, ManyCallersInRandomOrders) {
  const uint32_t seeds = FromEnvironment("TAMVORN_MODEL_SEEDS", 150);
  uint64_t schedules = 0;
  for (const Kind kind : {Kind::Linux, Kind::Fuse, Kind::Windows}) {
    for (uint32_t callers = 3; callers <= 8; ++callers) {
      Scenario scenario{"many", kind, {{A + "dst", "old"}}, {"/A/s"}, {}, {}};
      for (uint32_t i = 0; i < callers; ++i) {
        const std::string from = (i % 3 == 0 ? B : i % 3 == 1 ? A : S) + "src" + std::to_string(i);
        scenario.files.push_back({from, "mover" + std::to_string(i)});
        scenario.calls.push_back({from, A + "dst", i % 4 != 3});
      }
      scenario.others.push_back(
          Script({{Other::Remove, A + "dst", ""}, {Other::CreateIfMissing, A + "dst", ""}}));
      for (uint32_t seed = 0; seed < seeds; ++seed) {
        Scheduler scheduler;
        Schedule schedule;
        schedule.random = true;
        schedule.seed = seed * 1000003ull + callers;
        const Outcome outcome = RunOnce(scenario, schedule, &scheduler);
        ++schedules;
        ASSERT_EQ(Unexplained(scenario, outcome, -1), "")
            << KindName(kind) << ", " << callers << " callers, seed " << schedule.seed;
      }
    }
  }
  RecordProperty("schedules", std::to_string(schedules));
}

// A call killed at each of its steps, then a later call with the same
// names: nothing is lost but what the killed call had replaced once its
// file was in place, and the later call's word holds.
TEST(RenameModel, AKillAtEveryStepThenALaterCall) {
  for (const Kind kind : {Kind::Linux, Kind::Fuse, Kind::Windows}) {
    for (const bool across : {false, true}) {
      for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(std::string(KindName(kind)) + (across ? ", across" : ", one volume") +
                     (overwrite ? ", overwriting" : ""));
        const std::string from = (across ? B : A) + "src", to = A + "dst";
        const Scenario killed{"killed", kind, {{from, "alpha"}, {to, "beta"}}, {}, {{from, to, overwrite}},
                              {}};
        bool killedEverywhere = false;
        for (int killAt = 0; !killedEverywhere; ++killAt) {
          Scheduler scheduler;
          Schedule schedule;
          schedule.killActor = 0;
          schedule.killAt = killAt;
          FileSystem fs;
          fs.kind = kind;
          fs.Create(from, "alpha");
          fs.Create(to, "beta");
          UseFileSystem(&fs);
          int result = -1;
          uint32_t error = 0;
          scheduler.Run({[&] { result = RenameOn(kind, from, to, overwrite, &error); }}, schedule, StepLimit);
          killedEverywhere = result != -1;
          // The later call, on its own.
          uint32_t laterError = 0;
          const int later = RenameOn(kind, from, to, overwrite, &laterError);
          const std::map<std::string, std::string> contents = fs.Contents();
          UseFileSystem(nullptr);
          // A temporary name may hold a second copy of a file: the copy
          // before it took the destination, or the source set aside after.
          std::multiset<std::string> present, named;
          for (const auto &[path, text] : contents) {
            present.insert(text);
            if (!IsTemporary(path))
              named.insert(text);
          }
          EXPECT_GE(present.count("alpha"), 1u) << "killed at step " << killAt;
          EXPECT_LE(named.count("alpha"), 1u) << "killed at step " << killAt;
          const bool replaced = contents.count(to) && contents.at(to) == "alpha";
          if (!(replaced && overwrite)) {
            EXPECT_EQ(present.count("beta"), 1u) << "killed at step " << killAt;
          }
          if (later == 1) {
            EXPECT_EQ(contents.at(to), "alpha") << "killed at step " << killAt;
          }
        }
      }
    }
  }
}

} // namespace
} // namespace tamvorn::testing::model
