#pragma once
#include "engine/Routine.h"
#include "facades/Manager.h"

namespace kestrel {

// Runs a facade's start sequence: first-run extraction (when the package asks for it), the
// update of the facade's files, the resource initialisation, and the start of its script
// machine. It is the last manager a facade registers; its creation step begins the sequence,
// and its destruction (the facade cleared) closes the script machine.
//
//   created -> [extracting] -> [waiting for canUpdate] -> updating -> files ready (bInitedOk)
//           -> [waiting for canLoad] -> initialising resources -> scripts running
class GameManager : public Manager {
    KESTREL_COMPONENT(GameManager, Manager)

public:
    // Process-wide switches another component (the intro video) uses to hold back every facade:
    // while canUpdate is false the update step waits, while canLoad is false OnLoad does nothing.
    static inline bool canUpdate = true;
    static inline bool canLoad = true;

    void Awake() override { Init(); }
    void OnDestroy() override;

    // Creation step: survive scene changes, announce StartGame [name, 1], start the sequence,
    // keep the screen awake, 30 frames per second.
    void Init();
    engine::Routine CheckExtractResource();
    engine::Routine OnUpdateResource();
    // The facade's files are ready.
    void OnResourceInited();
    // Attaches a switch worker to the root object unless one is there.
    void ShowSwitchUI();
    // Starts the resource initialisation once: only when the files are ready and canLoad holds.
    void OnLoad();
    // Announces StartGame [name, 7] and starts the script machine.
    void OnInitialize();
    bool IsInitedOk() const { return bInitedOk; }

private:
    std::string FacadeName();

    bool hasLoad = false;
    bool bInitedOk = false;
};

}  // namespace kestrel
