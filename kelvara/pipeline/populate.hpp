#pragma once
// How one leaf block is filled from its raw text, by its exact kind: code
// verbatim, math, music and graphic blocks parsed by their vertical (reusing
// a pooled tree when the key matches), every other kind as prose. Also the
// one routine through which every tree is reused or parsed, with its failure
// ladder.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kelvara/pipeline/frontend_driver.hpp"

namespace kelvara::pipeline {

// The printed form of a caught error: its kind's name, then its message as
// the one argument in printed form (empty parentheses without a message).
std::string error_representation(const std::exception& error);

struct ParseOutcome {
    ir::serde::XmlTree tree = nullptr;
    // The representation of the error a failed parse was turned into.
    std::optional<std::string> error = std::nullopt;
};

struct ParseRequest {
    std::string domain;
    std::string source;
    std::string text;
    std::optional<core::Span> span;
    std::string salt;
    std::string identity;
    // Builds the vertical's context and parses (run only on a miss).
    std::function<ir::serde::XmlTree()> parse;
    std::string code;
    std::string label;
};

// Reuses the pooled tree of the request's key, or parses and records it. A
// StrictModeError or a programming error propagates; any other failure
// becomes one error-level warning (code, "<label> parse failed: <error>")
// and an outcome without a tree, and nothing is recorded.
ParseOutcome parse_cached_tree(const core::FrontendContext& ctx, const ParseRequest& request,
                               TreePools pools);

// Fills one leaf by its exact kind (prose for every kind without a row).
void populate_leaf(const FrontendDriver& driver, ir::Block& block, const core::FrontendContext& ctx,
                   TreePools pools);

void populate_prose_block(const FrontendDriver& driver, ir::Block& block,
                          const core::FrontendContext& ctx, TreePools pools);
void populate_code_block(const FrontendDriver& driver, ir::Block& block,
                         const core::FrontendContext& ctx, TreePools pools);
void populate_math_block(const FrontendDriver& driver, ir::Block& block,
                         const core::FrontendContext& ctx, TreePools pools);
void populate_music_block(const FrontendDriver& driver, ir::Block& block,
                          const core::FrontendContext& ctx, TreePools pools);
void populate_graphic_block(const FrontendDriver& driver, ir::Block& block,
                            const core::FrontendContext& ctx, TreePools pools);

}  // namespace kelvara::pipeline
