#include "platform/messages/messages.h"
