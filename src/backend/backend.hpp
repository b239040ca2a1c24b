#pragma once

// What the coordinator uses of the cloud backend.

#include "backend/app_version.hpp"
#include "backend/auth.hpp"
#include "backend/backend_error.hpp"
#include "backend/cancellation.hpp"
#include "backend/client.hpp"
#include "backend/coaching.hpp"
#include "backend/configuration.hpp"
#include "backend/language_codes.hpp"
#include "backend/speech.hpp"
#include "backend/token_store.hpp"
#include "backend/uuid.hpp"
