/*
 * Enters the scene helpers' component types in the engine's registry, once per process however
 * often the function is called.
 */
#include "scene/SceneComponents.h"

#include <mutex>

#include "engine/ComponentRegistry.h"
#include "scene/AimManager.h"
#include "scene/AnimcurveListWrapper.h"
#include "scene/BarVisulization.h"
#include "scene/Bullet.h"
#include "scene/Collide.h"
#include "scene/DynLoadManager.h"
#include "scene/MakeHeadList.h"
#include "scene/MakeImageList.h"
#include "scene/MakeLoadingList.h"
#include "scene/RandomPlay.h"
#include "scene/SkeletonAnim.h"

namespace kestrel {

void RegisterSceneComponents() {
    static std::once_flag once;
    // A caller that arrives during the first run waits for it to finish, so it does not return
    // with a partly filled list. A new scene component needs its own entry here before it can be
    // created by name through this function.
    std::call_once(once, [] {
        engine::ComponentRegistry::Register<AimManager>();
        engine::ComponentRegistry::Register<AnimcurveListWrapper>();
        engine::ComponentRegistry::Register<BarVisulization>();
        engine::ComponentRegistry::Register<Bullet>();
        engine::ComponentRegistry::Register<Collide>();
        engine::ComponentRegistry::Register<DynLoadManager>();
        engine::ComponentRegistry::Register<MakeHeadList>();
        engine::ComponentRegistry::Register<MakeImageList>();
        engine::ComponentRegistry::Register<MakeLoadingList>();
        engine::ComponentRegistry::Register<RandomPlay>();
        engine::ComponentRegistry::Register<SkeletonAnim>();
    });
}

}  // namespace kestrel
