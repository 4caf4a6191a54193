#include "resources/PanelManager.h"
