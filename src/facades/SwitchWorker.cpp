#include "facades/SwitchWorker.h"
