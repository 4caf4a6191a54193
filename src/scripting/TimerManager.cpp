#include "scripting/TimerManager.h"
