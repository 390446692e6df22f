#include "platform/sync/sync.h"
