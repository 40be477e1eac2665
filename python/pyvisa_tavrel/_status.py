"""What each failure of the binding is as a VISA status."""

import tavrelcom
from pyvisa import constants, logger

StatusCode = constants.StatusCode
ERROR_BROKEN_PIPE = 109


def status_of(error, doing):
    """The VISA status for an exception raised while `doing`; logged, since the status alone
    cannot carry the binding's words."""
    if isinstance(error, tavrelcom.IdentificationFailed):
        status = (StatusCode.error_resource_not_found if error.answered
                  else StatusCode.error_timeout)
    elif isinstance(error, tavrelcom.PortNotFound):
        status = StatusCode.error_resource_not_found
    elif isinstance(error, tavrelcom.PortBusy):
        status = StatusCode.error_resource_busy
    elif isinstance(error, tavrelcom.InvalidPortName):
        status = StatusCode.error_invalid_resource_name
    elif isinstance(error, tavrelcom.QueueFull):
        status = StatusCode.error_timeout
    elif isinstance(error, tavrelcom.SettingsRefused):
        status = StatusCode.error_nonsupported_attribute_state
    elif isinstance(error, tavrelcom.PortError):
        status = (StatusCode.error_connection_lost if error.winerror == ERROR_BROKEN_PIPE
                  else StatusCode.error_io)
    elif isinstance(error, OSError):
        status = StatusCode.error_io
    else:
        # A fault of this backend: the caller still gets a VISA error, the log the details.
        logger.debug("tavrel: %s failed unexpectedly", doing, exc_info=error)
        return StatusCode.error_system_error
    logger.debug("tavrel: %s: %s", doing, error)
    return status
