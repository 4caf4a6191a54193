#pragma once
// The one place the binding layer includes the VM's C API.
#include <lua.hpp>
