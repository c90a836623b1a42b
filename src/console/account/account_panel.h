#pragma once

class Form1;

// The login ("登录") and the password change ("修改密码").
void wire_account(Form1& form);
