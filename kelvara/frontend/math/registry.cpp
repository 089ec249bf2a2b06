#include "kelvara/frontend/math/registry.hpp"

#include <string>

#include "kelvara/frontend/math/adapters/chem.hpp"
#include "kelvara/frontend/math/adapters/eq_field.hpp"
#include "kelvara/frontend/math/adapters/latex.hpp"
#include "kelvara/frontend/math/adapters/mathml.hpp"
#include "kelvara/frontend/math/adapters/mtef.hpp"
#include "kelvara/frontend/math/adapters/omml.hpp"
#include "kelvara/frontend/math/adapters/plain.hpp"
#include "kelvara/frontend/math/adapters/script_cluster.hpp"

namespace kelvara::frontend::math {

namespace {

// The sources the engine serves itself, one row each, registered in this
// order. A row names the module's factory; an adapter whose library is
// optional adds {.extra = group, .probe = core::module_probe({module})}.
void register_builtin(core::Registry<core::MathSourceAdapter>& registry) {
    registry.register_builtins({
        {"mathml", adapters::load_mathml_adapter},
        {"plain", adapters::load_plain_adapter},
        // The converter is part of the engine, so LaTeX needs no optional library.
        {"latex", adapters::load_latex_adapter},
        {"chem", adapters::load_chem_adapter},
        {"omml", adapters::load_omml_adapter},
        {"mtef", adapters::load_mtef_adapter},
        {"eq_field", adapters::load_eq_field_adapter},
        {"script_cluster", adapters::load_script_cluster_adapter},
        {"script_cluster_chem", adapters::load_script_cluster_chem_adapter},
    });
}

}  // namespace

core::Registry<core::MathSourceAdapter>& math_source_registry() {
    static core::Registry<core::MathSourceAdapter> instance(
        std::string(MATH_SOURCE_SUBSYSTEM), core::protocol_of<core::MathSourceAdapter>());
    static const bool registered = (register_builtin(instance), true);
    (void)registered;
    return instance;
}

}  // namespace kelvara::frontend::math
