#pragma once
#include "facades/Manager.h"

namespace kestrel {

// Host of a facade's script virtual machine; registered first, so the machine exists before the
// other managers. For now the entry points the game manager calls: InitStart when the facade's
// resources are ready, Close when the facade goes away. The script host fills them in.
class LuaManager : public Manager {
    KESTREL_COMPONENT(LuaManager, Manager)

public:
    // Starts the machine and its main script.
    void InitStart();
    // Closes the machine; safe to call more than once.
    void Close();

    bool IsStarted() const { return m_bStarted; }
    bool IsClosed() const { return m_bClosed; }

private:
    bool m_bStarted = false;
    bool m_bClosed = false;
};

}  // namespace kestrel
