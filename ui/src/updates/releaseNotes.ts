// Release notes arrive from the update feed as HTML or plain text. They are read with
// DOMParser, whose documents run no script and load nothing, and only their text is kept:
// nothing from the feed is ever put into the page as markup.

export interface ReleaseNotes {
  heading: string | null;
  items: string[];
  paragraphs: string[];
}

const EMPTY: ReleaseNotes = { heading: null, items: [], paragraphs: [] };

const collapse = (text: string | null) => (text ?? "").replace(/\s+/g, " ").trim();
const splitLines = (text: string) =>
  text
    .split(/[\r\n]+/)
    .map((line) => line.trim())
    .filter((line) => line !== "");

export function parseReleaseNotes(
  notes: string | null | undefined,
  parser: DOMParser | null = defaultParser(),
): ReleaseNotes {
  const text = (notes ?? "").trim();
  if (text === "") return EMPTY;
  if (!parser) return { heading: null, items: [], paragraphs: splitLines(text.replace(/<[^>]*>/g, "\n")) };

  const body = parser.parseFromString(text, "text/html").body;
  if (!body) return EMPTY;
  for (const element of Array.from(body.querySelectorAll("script, style, noscript"))) element.remove();

  const headingElement = Array.from(body.querySelectorAll("b, strong, h1, h2, h3")).find(
    (element) => !element.closest("li"),
  );
  const heading = headingElement ? collapse(headingElement.textContent) || null : null;
  const items = Array.from(body.querySelectorAll("li"))
    .map((element) => collapse(element.textContent))
    .filter((item) => item !== "");
  const paragraphs = Array.from(body.querySelectorAll("p"))
    .map((element) => collapse(element.textContent))
    .filter((paragraph) => paragraph !== "" && paragraph !== heading);

  if (heading === null && items.length === 0 && paragraphs.length === 0) {
    const whole = (body.textContent ?? "").trim();
    return whole === "" ? EMPTY : { heading: null, items: [], paragraphs: splitLines(whole) };
  }
  return { heading, items, paragraphs };
}

function defaultParser(): DOMParser | null {
  return typeof DOMParser === "undefined" ? null : new DOMParser();
}
