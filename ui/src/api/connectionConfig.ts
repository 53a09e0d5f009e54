/** Where the daemon answers and the token it takes. */
export interface ConnectionConfig {
  baseUrl: string;
  wsUrl: string;
  token: string;
  /** The daemon URL as the user knows it when `baseUrl` is a loopback tunnel. */
  displayBaseUrl?: string;
}
