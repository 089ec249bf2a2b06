#pragma once
// The engine's plug-in surface: the source span and segment, the per-run stage
// contexts, the warning machinery, the engine's exception family and the
// plug-in interfaces. Code outside the engine (the studio, plug-ins, other
// consumers) includes this header rather than the modules behind it, so those
// can be reorganised freely. It adds nothing of its own.
//
//   Span, merge_spans                         kelvara/core/span.hpp
//   Segment                                   kelvara/core/segment.hpp
//   BackendContext, FrontendContext, GraphicsContext, MathContext,
//   MusicContext                              kelvara/plugin/context.hpp
//   BackendContractError, KelvaraError, ConfigurationError,
//   FrontendContractError, IncompatibleDependencyError,
//   IncompatibleRendererError, MissingExtraError, ModelNotInstalledError,
//   ParseError, StrictModeError, UnknownAdapterError
//                                             kelvara/core/errors.hpp
//   RunMode, Warning, WarningCollector, WarningLevel, normalize_run_mode
//                                             kelvara/core/warning.hpp
//
// BrailleProfile is deliberately not here: it comes from
// kelvara/core/config/profile.hpp, so that users of this surface do not
// depend on the profile and table loader.
#include "kelvara/core/errors.hpp"
#include "kelvara/core/segment.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"
