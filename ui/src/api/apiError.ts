/** A refusal from the daemon (or from whatever answered in its place). */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
  }
}

/**
 * The daemon never answered: the request failed on its way (the daemon is down, restarting or
 * out of the network's reach), whatever the browser calls that ("Failed to fetch", "Load failed").
 */
export class DaemonUnreachableError extends Error {
  constructor(method: string | undefined, options?: ErrorOptions) {
    const reads = method === undefined || method === "GET" || method === "HEAD";
    super(
      reads ? "The Lurvik daemon is not reachable." : "The Lurvik daemon is not reachable, so nothing was changed.",
      options,
    );
    this.name = "DaemonUnreachableError";
  }
}

/**
 * Something answered, but not as the daemon answers (another program on its port, a proxy's
 * page): nothing of it reaches the page.
 */
export class UnreadableAnswerError extends Error {
  constructor(fault: string) {
    super(`The answer to Lurvik's request was not the daemon's (${fault}).`);
    this.name = "UnreadableAnswerError";
  }
}

/** A request's network failure as the page reports it; any other failure unchanged. */
export function transportFailure(failure: unknown, method: string | undefined): unknown {
  return failure instanceof TypeError ? new DaemonUnreachableError(method, { cause: failure }) : failure;
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError;
}

/** Reads `{error, code}` from a refusal's body; anything else gives nulls. */
export async function readErrorBody(response: Response): Promise<{ error: string | null; code: string | null }> {
  try {
    const body: unknown = await response.json();
    if (body && typeof body === "object") {
      const { error, code } = body as { error?: unknown; code?: unknown };
      return {
        error: typeof error === "string" && error !== "" ? error : null,
        code: typeof code === "string" && code !== "" ? code : null,
      };
    }
  } catch {
    // Not JSON: the caller's defaults stand.
  }
  return { error: null, code: null };
}

/** The daemon refused a write because the file on disk is not the one the page last read. */
export function isDiskConflict(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && (failure as { status?: unknown }).status === 409;
}

export function isNotFound(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && (failure as { status?: unknown }).status === 404;
}
