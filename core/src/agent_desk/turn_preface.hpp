#pragma once
// The plan preface shown before the first tool round of a turn: the model's own plan when it
// wrote a concrete one, else a plan composed from the user's words and the round's calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/tools.hpp"
#include "agent_desk/turn_types.hpp"

namespace wd::agent_desk {

// The preface text (possibly empty). A composed, non-empty preface is also sent as a Preface
// event; the model's own plan is not.
std::string compose_plan_preface(std::string_view message, std::string_view scope, const std::vector<ToolCall>& calls,
                                 std::string_view reply_text, const std::optional<std::string>& goal,
                                 const TurnEventSink& sink, AppLocale lang = AppLocale::ZhHans);

// The label of one call among the preface's steps, in the interface language.
std::string preface_step_label(const ToolCall& call, AppLocale lang = AppLocale::ZhHans);

}  // namespace wd::agent_desk
