/*
 * Turns the outcome of a failed WebView2 navigation into one short line for the user, or into
 * nullopt when it should not count as a load failure. The HTTP status is looked at first, and the
 * engine's error status decides only when no answer came.
 */
#include "desktop/shell/windows/load_failure.h"

namespace zelk {

std::optional<std::string> load_failure_reason(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  // Any HTTP status means a server answered, so a 404 or 500 page gives nullopt whatever the error
  // status says.
  if (http_status != 0) return std::nullopt;
  switch (status) {
    // A cancelled navigation, such as one replaced by another, and a demand for credentials are
    // not connection failures, so they give no reason.
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "The server's certificate is for another name";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      return "The server's certificate has expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "The client certificate contains errors";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      return "The server's certificate has been revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "The server's certificate is not valid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "The server cannot be reached";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "The connection timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "The server sent an invalid response";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "The connection was aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "The connection was reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "The computer is not connected to a network";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "The server refused the connection";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "The server's name cannot be resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return "A redirect failed";
    // Also covers the engine's unknown status and values added by later runtimes, so an unlisted
    // error is still reported as a failure.
    default:
      return "The page could not be loaded";
  }
}

}  // namespace zelk
