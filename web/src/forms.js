// The account forms' field rules. Pure, so they run under node too. Each check answers the
// first problem as one Russian sentence, or "" when the fields may be sent.

export const PASSWORD_MAX = 72;

/** 3 to 16 characters of A-Z, a-z, 0-9 and "_". */
export function isValidNickname(text) {
  return /^[A-Za-z0-9_]{3,16}$/.test(String(text ?? ""));
}

function nicknameProblem(nickname) {
  const text = String(nickname ?? "");
  if (text === "") return "Введите ник";
  const length = [...text].length;
  if (length < 3 || length > 16) return "Ник должен быть от 3 до 16 символов";
  if (!isValidNickname(text)) return "В нике можно только латинские буквы, цифры и _";
  return "";
}

/** The sign-in and registration form: nickname (already trimmed), password, repeat. */
export function signInProblem({ mode, nickname, password, repeat }) {
  const nick = nicknameProblem(nickname);
  if (nick) return nick;
  const pass = String(password ?? "");
  if (pass === "") return "Введите пароль";
  if (pass.length > PASSWORD_MAX || String(repeat ?? "").length > PASSWORD_MAX) return "Пароль не длиннее 72 символов";
  if (mode === "register") {
    if (pass.length < 8) return "Пароль должен быть не короче 8 символов";
    if (String(repeat ?? "") === "") return "Повторите пароль";
  }
  return "";
}

/** The nickname change form: new nickname (trimmed), the current one, password, consent. */
export function nicknameChangeProblem({ nickname, current, password, confirmed }) {
  if (!isValidNickname(nickname)) return "Ник: 3–16 символов, латиница, цифры и _";
  if (nickname === current) return "Это ваш текущий ник";
  const pass = String(password ?? "");
  if (pass === "") return "Введите пароль для подтверждения";
  if (pass.length > PASSWORD_MAX) return "Пароль не длиннее 72 символов";
  if (!confirmed) return "Отметьте, что понимаете: сменить ник можно только один раз";
  return "";
}
