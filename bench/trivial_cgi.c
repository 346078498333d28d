/* The floor of the adminapi benchmark: a CGI program that only answers. */
#include <stdio.h>

int main(void)
{
    fputs("Content-Type: text/plain\r\n\r\n{\"success\":true}\n", stdout);
    return 0;
}
