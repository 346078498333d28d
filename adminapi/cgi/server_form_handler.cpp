/*
 * Hands the reply and input descriptor to the request object.
 */
#include "adminapi/cgi/server_form_handler.h"

ServerFormHandler::ServerFormHandler(const char*, cgi::CgiReply& reply, int input_fd)
    : m_web(reply, input_fd)
{
}

ServerFormHandler::~ServerFormHandler() = default;
