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
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace kelvara_ide::domain {

using CaseMap = std::map<std::string, WarningCase>;

// The key a warning's case is filed under: its code, surface, span and anchor.
CaseKey case_key_for_warning(const kelvara::core::Warning& warning);

// Whether the case holds anything the user did: a status beyond "open", an
// assignee or reviewer, a comment, a suggestion, an event or a linked
// override. Only a case without any of these is dropped when its warning
// stops firing, and only such a case is overwritten by a case that follows
// its moved warning.
bool holds_user_work(const WarningCase& item);

struct CaseStoreCallbacks {
    std::function<std::optional<Identity>()> get_identity;
    std::function<void(bool)> mark_dirty;
    std::function<void()> request_publish;
};

struct CaseSuggestArgs {
    std::string kind{};
    kelvara::core::Json payload = kelvara::core::Json::object();
    std::string note{};
    std::optional<Identity> author = std::nullopt;
};

struct CaseReviewArgs {
    std::optional<Identity> reviewer = std::nullopt;
    std::string note{};
};

struct CaseAdoptionArgs {
    std::string suggestion_id{};
    std::string override_id{};
    Identity actor{};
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
    // open case for each warning without one; a case holding the user's work
    // (holds_user_work) whose warning moved follows it when the match is
    // unambiguous, onto an untouched case only; an untouched case whose
    // warning is gone is dropped, one holding work is kept as an orphan
    // whatever its status. No callbacks.
    void sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings);

    // Lifecycle verbs. Each looks the case up, takes `actor` (or the
    // default identity), applies the pure verb of collab.hpp and, when the
    // case changed, stores it, marks dirty and asks for a publish. True
    // exactly when a new case was stored; an unknown id, no actor at all or
    // a verb that does not apply give false and call nothing.
    bool claim(const std::string& case_id, std::optional<Identity> actor = std::nullopt);
    bool unclaim(const std::string& case_id, std::optional<Identity> actor = std::nullopt);
    // False at once, without any lookup, for text that is blank after
    // trimming; other text is kept untrimmed.
    bool comment(const std::string& case_id, const std::string& text,
                 std::optional<Identity> author = std::nullopt);
    bool suggest(const std::string& case_id, CaseSuggestArgs args);
    bool submit(const std::string& case_id, std::optional<Identity> actor = std::nullopt);
    bool approve(const std::string& case_id, CaseReviewArgs args = {});
    bool reject(const std::string& case_id, CaseReviewArgs args = {});
    bool reopen(const std::string& case_id, std::optional<Identity> actor = std::nullopt);

    // Releases every "claimed" case whose claim is at least 24 hours old at
    // `now` (absent: the current UTC time); one dirty mark and one publish
    // request when anything was released.
    void check_stale_claims(std::optional<DateTime> now = std::nullopt);

    // Links the override once; marks dirty and asks for a publish when it did.
    void link_override(const std::string& case_id, const std::string& override_id);

    // The case side of adopting a suggestion; stores the case whether or not
    // it changed and calls nothing: the caller owns the follow-up.
    void record_adoption(const std::string& case_id, const CaseAdoptionArgs& args);

  private:
    using CaseVerb = std::function<std::optional<WarningCase>(const WarningCase&, const Identity&)>;
    // The shared protocol of the lifecycle verbs; the stored case or absent.
    std::optional<WarningCase> mutate_case(const std::string& case_id,
                                           std::optional<Identity> actor, const CaseVerb& verb);
    // One dirty mark, then one publish request.
    void notify_changed();

    CaseStoreCallbacks callbacks_;
    CaseMap cases_;
};

}  // namespace kelvara_ide::domain
