#pragma once
// The warning-case journal of one open document: the map from case id to
// case, and the operations that keep it in line with the compile's warnings.
//
// The three things the store needs from the studio come in as callbacks:
// the default actor, the save-dirty setter and a request to re-broadcast
// the snapshot. No toolkit, no signals, no timers; owner's thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace kelvara_ide::domain {

using CaseMap = std::map<std::string, WarningCase>;

// The key a warning's case is filed under: its code, surface, span and anchor.
CaseKey case_key_for_warning(const kelvara::core::Warning& warning);

struct CaseStoreCallbacks {
    std::function<std::optional<Identity>()> get_identity;
    std::function<void(bool)> mark_dirty;
    std::function<void()> request_publish;
};

class CaseStore {
  public:
    explicit CaseStore(CaseStoreCallbacks callbacks);

    // The live case, or absent.
    std::optional<WarningCase> get(const std::string& case_id) const;
    // A copy of the map; live_cases is the map itself.
    CaseMap warning_cases() const { return cases_; }
    const CaseMap& live_cases() const noexcept { return cases_; }
    // The case filed under the warning's derived id, or absent.
    std::optional<WarningCase> case_for_warning(const kelvara::core::Warning& warning) const;

    // The journal becomes a copy of `cases`; no callbacks.
    void set_all(CaseMap cases) { cases_ = std::move(cases); }
    // The journal becomes empty; no callbacks.
    void reset() { cases_.clear(); }

    // Brings the map in line with the live warnings (display offsets): a new
    // open case for each warning without one, an engaged case whose warning
    // moved follows it when the match is unambiguous, open cases whose
    // warning is gone are dropped, engaged ones are kept. No callbacks.
    void sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings);

    // Links the override once; marks dirty and asks for a publish when it did.
    void link_override(const std::string& case_id, const std::string& override_id);

  private:
    CaseStoreCallbacks callbacks_;
    CaseMap cases_;
};

}  // namespace kelvara_ide::domain
