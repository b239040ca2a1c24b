#include "app/coordinator.hpp"

namespace cantaro::app {

backend::KeyringTokenStore ApplicationCoordinator::token_store() const {
    return backend_.token_store ? backend_.token_store() : backend::KeyringTokenStore();
}

// A fresh stack for one action: settings, token store, REST client and the
// authentication client over it.
std::shared_ptr<backend::AuthenticationClient> ApplicationCoordinator::_backend_services() const {
    auto configuration =
        backend_.configuration ? backend_.configuration() : backend::BackendConfiguration::from_environment();
    auto rest = std::make_shared<backend::CantaroRestClient>(std::move(configuration), token_store(), transport_);
    return std::make_shared<backend::AuthenticationClient>(std::move(rest));
}

Coach ApplicationCoordinator::_backend_coach_factory(const LearnerProfile& profile) const {
    auto coach = std::make_shared<const backend::BackendCoach>(profile, _backend_services()->rest);
    return [coach](const std::vector<PracticeAssessment>& rounds, const backend::CoachOptions& options) {
        return coach->coach(rounds, options);
    };
}

backend::Timestamp ApplicationCoordinator::login(const std::string& email, const std::string& password) {
    const backend::Timestamp expiry = _backend_services()->login(email, password);
    set_status("Signed in to Cantaro");
    return expiry;
}

backend::Timestamp ApplicationCoordinator::register_account(const std::string& email, const std::string& password,
                                                            const std::optional<std::string>& display_name) {
    const backend::Timestamp expiry = _backend_services()->register_account(email, password, display_name);
    set_status("Cantaro account created and signed in");
    return expiry;
}

Json ApplicationCoordinator::start_device_login() { return _backend_services()->start_device_login(); }

std::optional<backend::Timestamp> ApplicationCoordinator::poll_device_login(const std::string& device_code) {
    return _backend_services()->poll_device_login(device_code);
}

// The token store alone does what signing out on this machine needs, so
// invalid backend settings cannot keep a token stored.
void ApplicationCoordinator::logout() {
    cancel_coaching_speech();
    const backend::KeyringTokenStore store = token_store();
    store.end_pending_sign_ins();
    store.clear_access_token();
    set_status("Signed out of Cantaro");
}

void ApplicationCoordinator::cancel_pending_sign_ins() const { token_store().end_pending_sign_ins(); }

bool ApplicationCoordinator::is_signed_in() {
    try {
        return _backend_services()->signed_in();
    } catch (...) {
        return false;
    }
}

void ApplicationCoordinator::abort_requests() {
    cancel_coaching_speech();
    requests_aborted_->set();
}

}  // namespace cantaro::app
