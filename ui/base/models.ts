// The AI models the user can choose, with their prices in US dollars per million tokens.

export interface AssistantModel {
  id: string;
  label: string;
  costPerMInput: number;
  costPerMOutput: number;
}

export const assistantModels: readonly AssistantModel[] = [
  { id: "claude-haiku-4-5-20251001", label: "Haiku 4.5", costPerMInput: 1, costPerMOutput: 5 },
  { id: "claude-sonnet-4-6", label: "Sonnet 4.6", costPerMInput: 3, costPerMOutput: 15 },
  { id: "claude-opus-4-6", label: "Opus 4.6", costPerMInput: 5, costPerMOutput: 25 },
];

export const DEFAULT_MODEL_ID = assistantModels[0].id;

export function isKnownModel(id: unknown): id is string {
  return typeof id === "string" && assistantModels.some((m) => m.id === id);
}

/** Prices a model id; an id outside the table is priced as the second row. */
export function modelPrice(id: string | undefined | null): AssistantModel {
  return assistantModels.find((m) => m.id === id) ?? assistantModels[1];
}
