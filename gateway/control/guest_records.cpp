/*
 * Decodes three Server replies through the field tables in the header, so a change to a record's
 * members or strictness belongs there, not here.
 */
#include "gateway/control/guest_records.hpp"

namespace wexo::control {

Result<GuestProjectBootstrap, json::JsonError> parse_guest_project_bootstrap(std::string_view body) {
  return json::decode_record<GuestProjectBootstrap>(body);
}

Result<GuestGatewayEnrollment, json::JsonError> parse_guest_gateway_enrollment(std::string_view body) {
  return json::decode_record<GuestGatewayEnrollment>(body);
}

Result<ServerStatus, json::JsonError> parse_server_status(std::string_view body) {
  return json::decode_record<ServerStatus>(body);
}

}  // namespace wexo::control
