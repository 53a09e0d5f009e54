// Answers to the page's start-up requests, sent as the page's first small script runs (before
// the rest of the page has loaded), and taken by the client's first asking of the same address
// with the same token, each once. They are dropped once start-up has read them and at the
// daemon's first event, so no later reload takes an answer older than what the page was told.
const answers = new Map<string, Promise<Response>>();

const keyOf = (url: string, token: string) => `${token}\n${url}`;

export function putEarlyAnswer(url: string, token: string, answer: Promise<Response>): void {
  // A failure is reported to the one who takes it; one never taken reports nothing.
  answer.catch(() => {});
  answers.set(keyOf(url, token), answer);
}

export function takeEarlyAnswer(url: string, token: string): Promise<Response> | null {
  const key = keyOf(url, token);
  const answer = answers.get(key) ?? null;
  answers.delete(key);
  return answer;
}

export function dropEarlyAnswers(): void {
  answers.clear();
}
