// A host control of the link for tests: while the file SIGNFW_LINK_DOWN_FILE
// names exists, the wire is down, so no frame passes either way and the
// PHY shows no link.
#pragma once

#include <memory>
#include <string>

namespace sim {

class Wire;

// `inner` (null: no wire, always down) behind the file at `path`; an empty
// path gives `inner` back unchanged.
std::unique_ptr<Wire> with_link_down_file(std::unique_ptr<Wire> inner, const std::string& path);

}  // namespace sim
