#pragma once
#include "platform/windowing/Handlers.h"

// The list field's interface; its operations come with the list field itself.
class ListFld : public ContainerInt {};
