// Answers to the page's start-up requests, sent as the page's first small script runs (before
// the rest of the page has loaded), and taken by the client's asking of the same address with
// the same token, as often as start-up asks for it. They are dropped once start-up has read
// them and at the daemon's first event, so no later reload takes an answer older than what the
// page was told.
interface Early {
  answer: Promise<Response>;
  left: number;
}

const answers = new Map<string, Early>();

const keyOf = (url: string, token: string) => `${token}\n${url}`;

/** Keeps the answer for `times` askings (each after the first gets a copy). */
export function putEarlyAnswer(url: string, token: string, answer: Promise<Response>, times = 1): void {
  // A failure is reported to the one who takes it; one never taken reports nothing.
  answer.catch(() => {});
  answers.set(keyOf(url, token), { answer, left: times });
}

export function takeEarlyAnswer(url: string, token: string): Promise<Response> | null {
  const key = keyOf(url, token);
  const early = answers.get(key);
  if (!early) return null;
  early.left -= 1;
  if (early.left > 0) return early.answer.then((r) => r.clone());
  answers.delete(key);
  return early.answer;
}

export function dropEarlyAnswers(): void {
  answers.clear();
}
